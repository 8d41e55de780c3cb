// Plays a host that uses FFTW itself: it plans, loads a module built with our transform and
// closes it again, then plans once more. Making FFTW's planner thread-safe hands the host's
// libfftw3f hooks into libfftw3f_threads, so that library has to stay loaded after the module
// is gone; if it does not, the next plan calls into unmapped code.
//
// Usage: CorvaneModuleUnload <module> [--require-unloaded]
// With --require-unloaded the module itself must really leave memory on dlclose, so that
// nothing but our own pin can be what keeps the threads library.
// Exits 0 when everything holds, 1 on a failed check (and crashes if the hooks dangle).

#include <fftw3.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace
{
constexpr const char* threadsSoname = "libfftw3f_threads.so.3";
constexpr int size = 4096;

int failures = 0;

void check (bool condition, const char* what)
{
    std::printf ("%s: %s\n", condition ? "ok" : "FAILED", what);
    std::fflush (stdout);
    if (! condition)
        ++failures;
}

bool isLoaded (const char* name)
{
    auto* handle = dlopen (name, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose (handle); // drops only the reference just taken
    return true;
}

// Plans a forward and an inverse transform, runs a sine through both and checks its bin and
// the round trip. Returns false on any mismatch.
bool planAndTransform (int bin)
{
    auto* reals = fftwf_alloc_real (size);
    auto* bins = fftwf_alloc_complex (size / 2 + 1);
    auto* back = fftwf_alloc_real (size);

    auto forward = fftwf_plan_dft_r2c_1d (size, reals, bins, FFTW_ESTIMATE);
    auto inverse = fftwf_plan_dft_c2r_1d (size, bins, back, FFTW_ESTIMATE);
    bool good = forward != nullptr && inverse != nullptr;

    if (good)
    {
        const double pi = 3.14159265358979323846;
        for (int i = 0; i < size; ++i)
            reals[i] = (float) std::sin (2.0 * pi * bin * i / size);

        fftwf_execute (forward);

        // A unit sine at bin k gives -i * size / 2 there and (nearly) nothing elsewhere.
        double leakage = 0.0;
        for (int k = 0; k <= size / 2; ++k)
            if (k != bin)
                leakage = std::fmax (leakage, std::hypot (bins[k][0], bins[k][1]));

        good = std::fabs (bins[bin][0]) < 0.05 && std::fabs (bins[bin][1] + size / 2.0) < 0.05
               && leakage < 0.05;

        fftwf_execute (inverse); // overwrites bins; back = size × reals

        double error = 0.0;
        for (int i = 0; i < size; ++i)
            error = std::fmax (error, std::fabs (back[i] / size - reals[i]));
        good = good && error < 1.0e-5;
    }

    if (forward != nullptr)
        fftwf_destroy_plan (forward);
    if (inverse != nullptr)
        fftwf_destroy_plan (inverse);
    fftwf_free (back);
    fftwf_free (bins);
    fftwf_free (reals);
    return good;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <module> [--require-unloaded]\n", argv[0]);
        return 2;
    }

    const char* modulePath = argv[1];
    const bool requireUnloaded = argc > 2 && std::strcmp (argv[2], "--require-unloaded") == 0;

    // Without this the test would show nothing: the threads library must come in with the
    // module only.
    check (! isLoaded (threadsSoname), "the threads library is not loaded before the module");
    check (planAndTransform (37), "the host plans before loading the module");

    auto* module = dlopen (modulePath, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        std::printf ("FAILED: cannot load %s: %s\n", modulePath, dlerror());
        return 1;
    }
    check (isLoaded (threadsSoname), "the module brings the threads library");

    check (dlclose (module) == 0, "the module closes");

    const bool moduleStays = isLoaded (modulePath);
    std::printf ("note: after dlclose the module is %s\n", moduleStays ? "still loaded" : "unloaded");
    if (requireUnloaded)
        check (! moduleStays, "the module really is unloaded");

    check (isLoaded (threadsSoname), "the threads library is still loaded");

    // Planned even when the check above failed: with dangling hooks this is where a host
    // would crash, and the crash fails the test as well.
    for (int bin : { 1, 37, 1000, 2047 })
        check (planAndTransform (bin), "the host plans and transforms after the module is closed");

    return failures == 0 ? 0 : 1;
}
