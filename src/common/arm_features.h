// What a 64-bit Arm processor offers beyond the Armv8-A base (NEON is in the
// base, so only what is newer is asked): one answer for the whole program,
// taken by every code path that chooses its instructions at run time (the
// picture rows; the inference is in float and has no use for it). Built into
// zelcam_common in 64-bit Arm builds only.
#pragma once

namespace zelcam::arm {

// True when the processor and the system run the Armv8.2 dot-product
// instructions (SDOT and UDOT: four byte products added into each 32-bit
// lane). The system is asked once per process; after that the call is a
// couple of loads, cheap enough to make per row. Any thread.
bool has_dot_product();

// For tests: has_dot_product() gives `off` or `on` from now on whatever the
// system says, `detect` the system's answer again. Forcing `on` where the
// processor lacks the instructions makes the dot-product code fault; tests
// force `on` only after system_has_dot_product() said so, or in an emulator
// that has them but whose system does not report them (Arm Wine reports
// only the Armv8 base).
enum class DotProduct { detect, off, on };
void force_dot_product(DotProduct answer);

// What the system says, asked anew on each call (Windows:
// IsProcessorFeaturePresent(PF_ARM_V82_DP_INSTRUCTIONS_AVAILABLE); Linux:
// HWCAP_ASIMDDP in the auxiliary vector). Callers take has_dot_product().
bool system_has_dot_product();

}  // namespace zelcam::arm
