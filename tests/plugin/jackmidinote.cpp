// A JACK client for the instrument's check in a real host (jalv-synth.sh):
// it plays a voice (steady noise) into the plugin's voice input, one note
// into its MIDI input, records its left output, and says whether the
// recording's fundamental is the note's.
//   tpx-jackmidinote PLUGIN_CLIENT NOTE
// Exits 0 when the fundamental is within 5 cents of the note's, 1 when it is
// not, 2 when JACK or the plugin's ports cannot be reached.

#include "tests/plugin/fundamental.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// The note sounds for a while before the recording starts: the plugin's
// latency (10 ms) and the synth's attack are well past by then.
constexpr double kSettleSeconds = 0.3;
constexpr double kRecordSeconds = 0.6;
constexpr double kToleranceCents = 5.0;

struct Client {
    jack_client_t* jack = nullptr;
    jack_port_t* midi = nullptr;
    jack_port_t* voice = nullptr;
    jack_port_t* recorded = nullptr;
    std::uint8_t note = 0;
    std::uint32_t noise = 12345;
    // Set by main() once the ports are connected; then the audio thread's own.
    std::atomic<bool> connected { false };
    bool noteSent = false;
    std::size_t settleFrames = 0;
    std::size_t settled = 0;
    std::vector<float> recording;
    std::atomic<std::size_t> recordedFrames { 0 };
};

float nextNoise(std::uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return 0.3f * (float(state >> 8) / float(1u << 23) - 1.0f);
}

int process(jack_nframes_t frames, void* argument)
{
    auto& client = *static_cast<Client*>(argument);
    auto* voice = static_cast<float*>(jack_port_get_buffer(client.voice, frames));
    for (jack_nframes_t i = 0; i < frames; ++i)
        voice[i] = nextNoise(client.noise);
    void* midi = jack_port_get_buffer(client.midi, frames);
    jack_midi_clear_buffer(midi);
    if (!client.connected.load(std::memory_order_acquire))
        return 0;
    if (!client.noteSent) {
        const std::uint8_t on[] = { 0x90, client.note, 100 };
        client.noteSent = jack_midi_event_write(midi, 0, on, sizeof on) == 0;
        return 0;
    }
    if (client.settled < client.settleFrames) {
        client.settled += frames;
        return 0;
    }
    const auto* output = static_cast<const float*>(jack_port_get_buffer(client.recorded, frames));
    std::size_t done = client.recordedFrames.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < frames && done < client.recording.size(); ++i)
        client.recording[done++] = output[i];
    client.recordedFrames.store(done, std::memory_order_release);
    return 0;
}

bool connect(jack_client_t* jack, const std::string& from, const std::string& to)
{
    const int status = jack_connect(jack, from.c_str(), to.c_str());
    if (status != 0)
        std::fprintf(stderr, "jackmidinote: cannot connect %s to %s\n", from.c_str(), to.c_str());
    return status == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: tpx-jackmidinote PLUGIN_CLIENT NOTE\n");
        return 2;
    }
    const std::string plugin = argv[1];
    Client client;
    client.note = std::uint8_t(std::atoi(argv[2]) & 0x7f);
    client.jack = jack_client_open("tpx-midinote", JackNoStartServer, nullptr);
    if (!client.jack) {
        std::fprintf(stderr, "jackmidinote: no JACK server to connect to\n");
        return 2;
    }
    const double rate = jack_get_sample_rate(client.jack);
    client.settleFrames = std::size_t(kSettleSeconds * rate);
    client.recording.resize(std::size_t(kRecordSeconds * rate));
    client.midi = jack_port_register(client.jack, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    client.voice = jack_port_register(client.jack, "voice_out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    client.recorded
        = jack_port_register(client.jack, "record_in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!client.midi || !client.voice || !client.recorded
        || jack_set_process_callback(client.jack, process, &client) || jack_activate(client.jack)) {
        std::fprintf(stderr, "jackmidinote: cannot set up the client's ports\n");
        return 2;
    }
    const bool connected = connect(client.jack, "tpx-midinote:midi_out", plugin + ":midi_in")
        && connect(client.jack, "tpx-midinote:voice_out", plugin + ":voice")
        && connect(client.jack, plugin + ":out_left", "tpx-midinote:record_in");
    if (!connected)
        return 2;
    client.connected.store(true, std::memory_order_release);
    // The dummy driver runs in real time: the recording is done within a
    // second; 20 s means the server has stopped.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (client.recordedFrames.load(std::memory_order_acquire) < client.recording.size()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            std::fprintf(stderr, "jackmidinote: JACK stopped before the recording was done\n");
            return 2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    jack_client_close(client.jack);
    const double expected = 440.0 * std::pow(2.0, (client.note - 69) / 12.0);
    const double hz = fundamental::hzOf(client.recording, rate);
    const double cents = hz > 0.0 ? 1200.0 * std::log2(hz / expected) : 1e9;
    std::printf(
        "fundamental %.2f Hz for note %d (%.2f Hz): %.1f cents off\n", hz, client.note, expected, cents);
    return std::abs(cents) <= kToleranceCents ? 0 : 1;
}
