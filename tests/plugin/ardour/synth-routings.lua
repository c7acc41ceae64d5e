-- Tessaphon Vocoder Synth in Ardour, placed both ways that musicians use,
-- run by ardour7-lua on the None (Dummy) backend, whose inputs play a sine
-- (the "voice"). Each check prints "check NAME LEFT_DB RIGHT_DB", the output
-- peaks of the track that holds the instrument; ardour-synth.sh judges them.
-- TPX_ARDOUR_SESSION names the session folder to make.

function print (...)
	local t = {}
	for i = 1, select ('#', ...) do t[#t + 1] = tostring (select (i, ...)) end
	io.stderr:write (table.concat (t, ' ') .. '\n')
end

local folder = os.getenv ("TPX_ARDOUR_SESSION")
local uri = "https://tessaphon.example/plugins/vocoder-synth"
local audio = ARDOUR.DataType ("audio")
local midi = ARDOUR.DataType ("midi")

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_device_name ("Sine Wave")
assert (create_session (folder, "synth-routings", 48000), "no session")

local function listening (route)
	route:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
	return route
end

-- A mono track whose input is the backend's first capture port, connected
-- here rather than left to Ardour's automatic connection, which may come
-- late.
local function audioTrack (name)
	local tracks = Session:new_audio_track (1, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false)
	local track = tracks:front ()
	local input = track:input ():audio (0)
	input:disconnect_all ()
	assert (input:connect ("system:capture_1") == 0, "no capture port")
	return listening (track)
end

-- The instrument's control named `label`, by Ardour's count of control ports.
local function setControl (plugin, label, value)
	local plug = plugin:to_insert ():plugin (0)
	local n = 0
	for i = 0, plug:parameter_count () - 1 do
		if plug:parameter_is_control (i) then
			if plug:parameter_label (i) == label then
				assert (ARDOUR.LuaAPI.set_processor_param (plugin, n, value), label)
				return
			end
			n = n + 1
		end
	end
	error ("no control " .. label)
end

local function addInstrument (route, position)
	local plugin = ARDOUR.LuaAPI.new_plugin (Session, uri, ARDOUR.PluginType.LV2, "")
	assert (not plugin:isnil (), "the instrument is not found")
	route:add_processor_by_index (plugin, position, nil, true)
	return plugin
end

local function addNote (route)
	local note = ARDOUR.LuaAPI.new_luaproc (Session, "Tessaphon Test Note")
	assert (not note:isnil (), "the note script is not found")
	route:add_processor_by_index (note, 0, nil, true)
end

-- The output peaks of the track, its MIDI channels left out (the peak meter
-- holds them first): once they pass -40 dB where sound is awaited, within
-- 15 s, which a loaded machine's slow start needs; after 3 s where none is.
local function check (name, route, awaitSound)
	local meter = route:peak_meter ()
	local first = meter:input_streams ():n_midi ()
	local left, right
	for _ = 1, awaitSound and 30 or 6 do
		ARDOUR.LuaAPI.usleep (500000)
		left = meter:meter_level (first, ARDOUR.MeterType.MeterPeak)
		right = meter:meter_level (first + 1, ARDOUR.MeterType.MeterPeak)
		if awaitSound and left > -40 and right > -40 then break end
	end
	print ("check", name, left, right)
end

-- 1. On the voice's own track: the track's audio is the voice.
local voice = audioTrack ("Voice")
local onVoice = addInstrument (voice, 0)
print ("map voice_track_to_voice_pin", onVoice:to_insert ():input_map (0):get (audio, 0))
-- Noise: the backend's sine may be pitched anywhere, past what a voice
-- sings, and any voice shapes noise.
setControl (onVoice, "Source", 2)
check ("voice_track_noise", voice, true)

-- 2. On a voice track, the synth played by MIDI that reaches it on the track.
local sung = audioTrack ("Sung")
addInstrument (sung, 0)
check ("voice_track_synth_no_notes", sung, false)
addNote (sung)
check ("voice_track_synth_with_a_note", sung, true)

-- 3. As the instrument of a MIDI track, the voice of a plain track sent to
-- its side-chain.
local singer = audioTrack ("Singer")
local info = ARDOUR.LuaAPI.new_plugin_info (uri, ARDOUR.PluginType.LV2)
local keys = listening (Session:new_midi_track (ARDOUR.ChanCount (midi, 1), ARDOUR.ChanCount (audio, 2), false,
	info, nil, nil, 1, "Keys", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false):front ())
local instrument = keys:nth_plugin (0)
addNote (keys)
check ("midi_track_no_voice", keys, false)
assert (keys:add_sidechain (instrument), "no side-chain")
local insert = instrument:to_insert ()
local send = ARDOUR.LuaAPI.new_send (Session, singer, singer:amp ())
send:to_send ():set_remove_on_disconnect (true)
send:to_send ():output ():nth (0):connect (insert:sidechain_input ():nth (0):name ())
print ("map side_chain_to_voice_sidechain_pin", insert:input_map (0):get (audio, 1))
check ("midi_track_voice_on_side_chain", keys, true)

close_session ()
