#pragma once

// Delivering the message thread's work in tests. A test that waits for the system to do
// something waits in a bounded loop for what it expects, never on one pass over the queue:
// under load an event may arrive a moment after the queue was seen empty.

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
    // The message loop's own step; lets a test deliver posted messages.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// Delivers messages until condition holds, for at most timeoutMs; true when it held.
inline bool dispatchUntil (const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        if (condition())
            return true;

        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
}

// Delivers what is already queued, and what it brings on, until the queue stays empty.
inline void dispatchPendingMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i) {}
}
