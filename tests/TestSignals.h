#pragma once

#include <cstdint>
#include <vector>

// Generated test signals and sound measurements shared by the unit tests.
// Signals are mono float vectors; frequencies in Hz, sample rates in Hz, amplitudes linear.
namespace testsignals
{
// Sine of the given frequency and peak amplitude, starting at the given phase (radians).
std::vector<float> sine (double frequency, double sampleRate, int numSamples,
                         float amplitude = 0.5f, double startPhase = 0.0);

// Band-limited sawtooth: the sum of sin(k·w·t) / k over every harmonic k·frequency below
// Nyquist, scaled so that the ideal (infinite) sawtooth would have the given peak amplitude
// (2/pi · amplitude per unit of the series). No aliasing, so usable for pitch measurement.
std::vector<float> sawtooth (double frequency, double sampleRate, int numSamples,
                             float amplitude = 0.5f);

// White noise, uniform in [-amplitude, amplitude], reproducible for a given seed.
std::vector<float> whiteNoise (int numSamples, float amplitude = 0.5f, std::uint32_t seed = 1);

// Appends b to a (for building signals that change part-way).
std::vector<float> concat (std::vector<float> a, const std::vector<float>& b);

// Distance from reference to measured in cents (positive when measured is higher).
double cents (double measured, double reference);

// Largest absolute difference between neighbouring samples: a click detector.
float largestJump (const float* samples, int numSamples);
float largestJump (const std::vector<float>& samples);

// RMS level in dB (20·log10 of the RMS); -infinity for silence.
double rmsDb (const float* samples, int numSamples);
double rmsDb (const std::vector<float>& samples);
} // namespace testsignals
