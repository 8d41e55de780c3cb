#pragma once

#include "processor/CorvaneAudioProcessor.h"

#include <gtest/gtest.h>

// Sets a parameter to a value in its own units, as a host would (normalised, notifying).
inline void setPlain (CorvaneAudioProcessor& processor, const juce::String& id, float plain)
{
    auto* param = processor.parameters.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// A parameter's current value in its own units.
inline float plainValue (CorvaneAudioProcessor& processor, const juce::String& id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}
