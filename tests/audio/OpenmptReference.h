#pragma once
// libopenmpt as the module player's reference, in the tests and in the benchmark: the module image opened with
// linear interpolation, no volume ramping and no Amiga resampler, the settings closest to this player's rendering.
#include <cstddef>
#include <libopenmpt/libopenmpt.h>
#include <libopenmpt/libopenmpt_ext.h>

namespace audio_test {

inline openmpt_module* ConfigureReference(openmpt_module* mod) {
	openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2);
	openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, 0);
	openmpt_module_ctl_set_boolean(mod, "render.resampler.emulate_amiga", 0);
	return mod;
}

// The module, or null when libopenmpt refuses the bytes.
inline openmpt_module* OpenReference(const void* data, size_t size) {
	openmpt_module* mod =
	    openmpt_module_create_from_memory2(data, size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
	return mod ? ConfigureReference(mod) : nullptr;
}

// The same through the extended interface (channels can be muted), or null.
inline openmpt_module_ext* OpenReferenceExt(const void* data, size_t size) {
	openmpt_module_ext* ext = openmpt_module_ext_create_from_memory(data, size, nullptr, nullptr, nullptr, nullptr,
	                                                                nullptr, nullptr, nullptr);
	if (ext) ConfigureReference(openmpt_module_ext_get_module(ext));
	return ext;
}

} // namespace audio_test
