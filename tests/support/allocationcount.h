#pragma once

#include <cstdint>

// Counts the allocations and frees a thread makes while it is in a real-time
// scope: with malloc and its kin replaced, or, under AddressSanitizer (which
// must own malloc itself), through its allocation hooks. operator new and
// delete end in malloc and free, and so do FFTW's allocations.
namespace allocations {

std::uint64_t counted();

// Open while the host is in the plugin's audio-thread calls.
class RealTimeScope {
public:
    RealTimeScope();
    ~RealTimeScope();
    RealTimeScope(const RealTimeScope&) = delete;
    RealTimeScope& operator=(const RealTimeScope&) = delete;

private:
    bool outer_;
};

// Closes the real-time scope for a while: for work a host does on the audio
// thread only when it is not playing live.
class NotRealTime {
public:
    NotRealTime();
    ~NotRealTime();
    NotRealTime(const NotRealTime&) = delete;
    NotRealTime& operator=(const NotRealTime&) = delete;

private:
    bool outer_;
};

// While a thread is in it, every allocation it asks for fails, as when memory
// has run out. Only where the test program replaces malloc itself: under the
// sanitizers, which own malloc, canRefuse() is false and nothing fails.
bool canRefuse();
class Refused {
public:
    Refused();
    ~Refused();
    Refused(const Refused&) = delete;
    Refused& operator=(const Refused&) = delete;

private:
    bool outer_;
};

} // namespace allocations
