-- Run before each script here, after its `config` table.

-- Waits until every named track's outputs reach the master bus. Ardour makes
-- a new track's connections, and a loaded session's, from threads of its own:
-- a session saved before then keeps a track that reaches nothing, and under
-- load such a track's export came out silent.
function wait_for_master_connections (names)
    local master = Session:master_out ()
    local function all_connected ()
        for _, name in ipairs (names) do
            local output = Session:route_by_name (name):output ()
            for channel = 0, output:n_ports ():n_audio () - 1 do
                if not output:audio (channel):connected_to (master:input ():audio (channel):name ()) then return false end
            end
        end
        return true
    end
    local cycles = 0
    while not all_connected () do
        assert (cycles < 2000, "Ardour did not connect every track to the master bus")
        assert (ARDOUR.LuaAPI.wait_for_process_callback (1, 5000), "the engine does not run")
        cycles = cycles + 1
    end
    print (string.format ("connected\tafter %d cycles", cycles))
end
