-- Puts the plug-in on each track when `add_plugins` is set, sets its eight
-- values through Ardour's own controls when a track has `values`, reports the
-- values each track's plug-in has, and with `snapshots` saves one snapshot per
-- track in which every other track is muted, once every track reaches the
-- master bus. Run by ardour7-lua after a `config` table and common.lua:
-- session_dir, session_name, uri, parameters (id, minimum, maximum, in order)
-- and tracks (name, format, values by id).
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (AudioEngine:start (false) == 0, "the dummy backend did not start")
assert (load_session (config.session_dir, config.session_name), "the session did not load")

-- VST3 parameters reach Ardour normalised, in the plug-in's parameter order;
-- the LV2 ones as properties named after the URI, in their own units.
local function controls_of (insert, format)
    local automatable = insert:to_automatable ()
    local plugin = insert:to_insert ():plugin (0)
    local found = {}

    for parameter in automatable:all_automatable_params ():iter () do
        local control = automatable:automation_control (parameter, false)
        for index, p in ipairs (config.parameters) do
            local matches
            if format == "VST3" then
                matches = parameter:type () == ARDOUR.AutomationType.PluginAutomation and parameter:id () == index - 1
            else
                matches = control:name () == "property-" .. config.uri .. ":" .. p.id
            end
            if matches then found[p.id] = control end
        end
    end

    for index, p in ipairs (config.parameters) do
        local control = assert (found[p.id], format .. " has no control for " .. p.id)
        if format == "VST3" then
            print (string.format ("vst3-parameter\t%s\t%s\t%.9g", p.id, plugin:parameter_label (index - 1), control:normal ()))
        else
            print (string.format ("lv2-property\t%s\t%.9g\t%.9g\t%.9g", p.id, control:lower (), control:upper (), control:normal ()))
        end
    end
    return found
end

local function to_control (format, p, value)
    if format == "VST3" then return (value - p.minimum) / (p.maximum - p.minimum) end
    return value
end

local function from_control (format, p, value)
    if format == "VST3" then return p.minimum + value * (p.maximum - p.minimum) end
    return value
end

local types = { VST3 = ARDOUR.PluginType.VST3, LV2 = ARDOUR.PluginType.LV2 }
local names = { VST3 = "Corvantis", LV2 = config.uri }

local all_controls = {}
for _, t in ipairs (config.tracks) do
    local track = assert (Session:route_by_name (t.name), "no track " .. t.name)
    local insert = track:nth_plugin (0)
    if config.add_plugins then
        insert = ARDOUR.LuaAPI.new_plugin (Session, names[t.format], types[t.format], "")
        assert (not insert:isnil (), "Ardour did not find the " .. t.format .. " plug-in")
        assert (track:add_processor_by_index (insert, 0, nil, true) == 0, "the plug-in did not go on " .. t.name)
    end
    assert (not insert:isnil (), t.name .. " has no plug-in")

    local controls = controls_of (insert, t.format)
    for _, p in ipairs (config.parameters) do
        if t.values then
            controls[p.id]:set_value (to_control (t.format, p, t.values[p.id]), PBD.GroupControlDisposition.NoGroup)
        end
    end
    all_controls[t.name] = controls
end

-- Changes reach the plug-ins in the process cycles that follow.
local function settle ()
    assert (ARDOUR.LuaAPI.wait_for_process_callback (8, 5000), "the engine does not run")
end
settle ()

for _, t in ipairs (config.tracks) do
    for _, p in ipairs (config.parameters) do
        local value = from_control (t.format, p, all_controls[t.name][p.id]:get_value ())
        print (string.format ("value\t%s\t%s\t%.9g", t.name, p.id, value))
    end
end

local function mute_all_but (name)
    for track in Session:get_tracks ():iter () do
        track:mute_control ():set_value (track:name () == name and 0 or 1, PBD.GroupControlDisposition.NoGroup)
    end
    settle ()
    for track in Session:get_tracks ():iter () do
        assert ((track:mute_control ():get_value () == 1) == (track:name () ~= name), "the mute of " .. track:name () .. " did not take")
    end
end

if config.snapshots then
    local names = {}
    for _, t in ipairs (config.tracks) do table.insert (names, t.name) end
    wait_for_master_connections (names)
    for _, t in ipairs (config.tracks) do
        mute_all_but (t.name)
        Session:save_state (t.name, false, false, false, false, false)
    end
    mute_all_but (nil)
    Session:save_state ("", false, false, false, false, false)
end
close_session ()
