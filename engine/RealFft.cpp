#include "engine/RealFft.h"

#include <fftw3.h>

#include <algorithm>
#include <cstring>

#if CORVANE_FFTW_SHARED_PLANNER
 #include <dlfcn.h>
#endif

std::mutex& RealFft::plannerLock()
{
    static std::mutex lock;
    return lock;
}

namespace
{
#if CORVANE_FFTW_SHARED_PLANNER
// Switching the lock on leaves hooks into libfftw3f_threads inside libfftw3f, which the host
// keeps using after it has closed us; if the threads library left with our module, the host's
// next plan would call into unmapped code. So it is pinned for the life of the process (the
// handle is never closed) before the hooks are installed.
void pinThreadsLibrary()
{
    const char* path = "libfftw3f_threads.so.3";
    Dl_info info {};
    if (dladdr (reinterpret_cast<void*> (&fftwf_make_planner_thread_safe), &info) != 0
        && info.dli_fname != nullptr && info.dli_fname[0] != '\0')
        path = info.dli_fname;

    if (dlopen (path, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) == nullptr)
        dlopen ("libfftw3f_threads.so.3", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
#endif

// Where the build links the system's FFTW, the host may be planning with the same library
// on other threads: FFTW's own planner lock is switched on, so that its planning and ours take
// turns. That must happen before anyone plans, or a planning already under way would release
// a lock it never took; so it is done when the module is loaded, and again (at no cost) before
// our first plan. Where FFTW is linked privately, plannerLock alone serialises every plan.
void prepareSharedPlanner()
{
#if CORVANE_FFTW_SHARED_PLANNER
    static const bool threadSafe = [] {
        pinThreadsLibrary();
        fftwf_make_planner_thread_safe();
        return true;
    }();
    (void) threadSafe;
#endif
}

const struct SharedPlannerAtLoad
{
    SharedPlannerAtLoad() { prepareSharedPlanner(); }
} sharedPlannerAtLoad;
} // namespace

RealFft::RealFft (int order)
    : size (1 << std::clamp (order, 1, 24))
{
    const auto bins = (size_t) (size / 2 + 1);
    realBuffer = fftwf_alloc_real ((size_t) size);
    complexBuffer = reinterpret_cast<float*> (fftwf_alloc_complex (bins));
    std::fill (realBuffer, realBuffer + size, 0.0f);
    std::fill (complexBuffer, complexBuffer + 2 * bins, 0.0f);

    auto* spectrum = reinterpret_cast<fftwf_complex*> (complexBuffer);

    std::lock_guard<std::mutex> guard (plannerLock());
    prepareSharedPlanner();

    // Estimated plans keep prepare quick and leave the buffers alone; a solver that needs
    // scratch memory at run time is ruled out where the size allows it.
    const unsigned flags = FFTW_ESTIMATE | FFTW_NO_BUFFERING;
    auto forward = fftwf_plan_dft_r2c_1d (size, realBuffer, spectrum, flags);
    if (forward == nullptr)
        forward = fftwf_plan_dft_r2c_1d (size, realBuffer, spectrum, FFTW_ESTIMATE);

    auto inverse = fftwf_plan_dft_c2r_1d (size, spectrum, realBuffer, flags);
    if (inverse == nullptr)
        inverse = fftwf_plan_dft_c2r_1d (size, spectrum, realBuffer, FFTW_ESTIMATE);

    forwardPlan = forward;
    inversePlan = inverse;
}

RealFft::~RealFft()
{
    {
        std::lock_guard<std::mutex> guard (plannerLock());
        if (forwardPlan != nullptr)
            fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
        if (inversePlan != nullptr)
            fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
    }

    fftwf_free (realBuffer);
    fftwf_free (complexBuffer);
}

void RealFft::performRealOnlyForwardTransform (float* data, bool onlyNonNegative) const noexcept
{
    std::memcpy (realBuffer, data, sizeof (float) * (size_t) size);
    fftwf_execute (static_cast<fftwf_plan> (forwardPlan));

    const auto bins = size / 2 + 1;
    std::memcpy (data, complexBuffer, sizeof (float) * 2 * (size_t) bins);

    if (! onlyNonNegative)
    {
        for (int k = bins; k < size; ++k)
        {
            const auto mirror = (size_t) (2 * (size - k));
            data[2 * k] = data[mirror];
            data[2 * k + 1] = -data[mirror + 1];
        }
    }
}

void RealFft::forward (const float* reals, float* bins) const noexcept
{
    // FFTW leaves the input of an out-of-place real forward transform unchanged.
    fftwf_execute_dft_r2c (static_cast<fftwf_plan> (forwardPlan), const_cast<float*> (reals),
                           reinterpret_cast<fftwf_complex*> (bins));
}

void RealFft::inverse (float* bins, float* reals) const noexcept
{
    fftwf_execute_dft_c2r (static_cast<fftwf_plan> (inversePlan), reinterpret_cast<fftwf_complex*> (bins), reals);
}

void* RealFft::allocateAligned (std::size_t bytes)
{
    return fftwf_malloc (bytes);
}

void RealFft::freeAligned (void* p) noexcept
{
    fftwf_free (p);
}

void RealFft::performRealOnlyInverseTransform (float* data) const noexcept
{
    const auto bins = size / 2 + 1;
    std::memcpy (complexBuffer, data, sizeof (float) * 2 * (size_t) bins);
    fftwf_execute (static_cast<fftwf_plan> (inversePlan));

    const auto scale = 1.0f / (float) size;
    for (int i = 0; i < size; ++i)
        data[i] = realBuffer[i] * scale;
}
