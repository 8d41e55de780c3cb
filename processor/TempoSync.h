#pragma once

#include <juce_core/juce_core.h>

#include "engine/TempoDivisions.h"

// "Free" followed by the eight division names: the choices of a slot's Loop Division.
juce::StringArray loopDivisionChoices();
