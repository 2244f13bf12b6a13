-- Lists the LV2 plug-in's presets as Ardour's plug-in list has them, then puts
-- the plug-in on each track with the preset of the same name: looked up by its
-- label, loaded, and the session saved with the plug-in's state. Run by
-- ardour7-lua after a `config` table and common.lua: session_dir,
-- session_name, uri and presets (the labels, one track named after each).
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (AudioEngine:start (false) == 0, "the dummy backend did not start")
assert (load_session (config.session_dir, config.session_name), "the session did not load")

for info in ARDOUR.LuaAPI.list_plugins ():iter () do
    if info.type == ARDOUR.PluginType.LV2 and info.unique_id == config.uri then
        for preset in info:get_presets (false):iter () do
            print (string.format ("listed\t%s\t%s", preset.label, preset.uri))
        end
    end
end

for _, label in ipairs (config.presets) do
    local track = assert (Session:route_by_name (label), "no track " .. label)
    local insert = ARDOUR.LuaAPI.new_plugin (Session, config.uri, ARDOUR.PluginType.LV2, "")
    assert (not insert:isnil (), "Ardour did not find the LV2 plug-in")
    assert (track:add_processor_by_index (insert, 0, nil, true) == 0, "the plug-in did not go on " .. label)

    local plugin = insert:to_insert ():plugin (0)
    local preset = plugin:preset_by_label (label)
    if preset and preset.valid then
        print (string.format ("found\t%s\t%s", label, preset.uri))
        print (string.format ("loaded\t%s\t%s", label, tostring (plugin:load_preset (preset))))
    end
end

assert (ARDOUR.LuaAPI.wait_for_process_callback (8, 5000), "the engine does not run")
Session:save_state ("", false, false, false, false, false)
close_session ()
