ardour {
	["type"]    = "dsp",
	name        = "Tessaphon Test Note",
	category    = "Utility",
	license     = "GPL-3.0-or-later",
	author      = "Tessaphon",
	description = [[Holds one note from the first cycle on, as a keyboard would: the MIDI for Tessaphon's test of its instrument in Ardour. Audio passes through untouched.]]
}

function dsp_ioconfig ()
	return {
		{ audio_in = -1, audio_out = -1, midi_in = 0, midi_out = 1 },
		{ audio_in = -1, audio_out = -1, midi_in = 1, midi_out = 1 },
	}
end

function dsp_params ()
	return { { ["type"] = "input", name = "Note", min = 0, max = 127, default = 57, integer = true } }
end

local playing = false

function dsp_run (_, _, n_samples)
	if not playing then
		midiout[1] = { time = 1, data = { 0x90, math.floor (CtrlPorts:array ()[1]), 100 } }
		playing = true
	end
end
