-- Creates a session with one stereo track per entry of `tracks`, and lists
-- the plug-ins Ardour has discovered. Run by ardour7-lua after a `config`
-- table and common.lua: session_dir, session_name, rate, tracks.
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (AudioEngine:start (false) == 0, "the dummy backend did not start")
assert (create_session (config.session_dir, config.session_name, config.rate), "no session")

for _, name in ipairs (config.tracks) do
    Session:new_audio_track (2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
end

wait_for_master_connections (config.tracks)

local kinds = { [ARDOUR.PluginType.VST3] = "VST3", [ARDOUR.PluginType.LV2] = "LV2" }
for info in ARDOUR.LuaAPI.list_plugins ():iter () do
    print (string.format ("discovered\t%s\t%s\t%s", kinds[info.type] or "other", info.name, info.unique_id))
end

Session:save_state ("", false, false, false, false, false)
close_session ()
