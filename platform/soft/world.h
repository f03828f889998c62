// The software DirectSound's side of the clock: the clock renders through these as time passes.
#pragma once

#include <cstdint>

#include "platform/dsound.h"

namespace soft {
namespace detail {

// Renders the device's output for the clock's time up to nowUs; a time already rendered is a no-op.
void RenderUpTo(std::uint64_t nowUs);
// Continues the output timeline from nowUs without rendering the gap (the clock was relabelled).
void RebaseOutput(std::uint64_t nowUs);
// The software DirectSound's part of soft::Reset.
void ResetWorld();

// The entry GetProcAddress hands out for "DirectSoundCreate".
ds::HRESULT SoftDirectSoundCreate(const void* deviceGuid, ds::Device** device, void* outer);
using SoftCreateFn = ds::HRESULT (*)(const void*, ds::Device**, void*);

// Library fault injection and handle counting, kept with the rest of the world's state.
bool LibraryMissing();
bool EntryMissing();
void CountLibraryOpened(std::int32_t delta);

}  // namespace detail
}  // namespace soft
