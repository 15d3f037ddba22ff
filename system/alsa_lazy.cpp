// The ALSA functions the audio and MIDI device code calls, forwarded to
// libasound opened on their first use instead of with the program: a run
// that opens no device never needs it, and mapping and relocating it at
// every start cost more than the rest of the dynamic linking together.
// Failures (the library missing) read as ALSA's own: a negative error code,
// no devices, empty names.
#include <alsa/asoundlib.h>

#include <cerrno>

#include "system/lazylib.h"

namespace {

// Every forwarder below is given this function by name rather than a handle, so that opening
// libasound can wait until one of them is called. All of them share the one handle it returns.
// Code elsewhere keeps calling the ordinary ALSA names declared in asoundlib.h and doesn't deal
// with the handle itself.
void *library()
{
    // A function-local static is initialised the first time control reaches it, and later calls
    // skip straight to the stored value. C++ makes that first pass thread-safe: if an audio and a
    // MIDI thread arrive together, one opens the library and the other waits. The result is kept
    // whatever it is, so if open returns null, that null stays for the rest of the run and the
    // library isn't tried again. The ".so.2" name is the one the runtime package installs; plain
    // "libasound.so" normally comes only with the development files.
    static void *handle = kiv::lazylib::open("libasound.so.2", "audio");
    // Nothing in this file closes the handle. Function addresses looked up in a shared library are
    // valid only while it stays loaded, so closing it would leave any address already looked up
    // dangling.
    return handle;
}

} // namespace

// Binds library as the source, leaving each entry to give the return type, the name, the typed
// parameters, the same parameters as bare arguments, and the value for failure. The two lists
// carry their own parentheses so that their commas don't split them into further macro arguments:
// snd_pcm_wait passes (snd_pcm_t *a0, int a1) and then (a0, a1). Both lists must name the same
// parameters in the same order. The last argument has to convert to the return type and be a value
// that callers of that function already take as failure or as nothing found.
#define KIV_ALSA_FORWARD(ret, name, params, args, fail) KIV_LAZY_FORWARD(library, ret, name, params, args, fail)
// The same for functions that return nothing, so there is no failure value to give. A caller can't
// tell from such a call that the library is absent; it has to learn that from a neighbour that
// does report. For example, snd_midi_event_new gives -ENXIO before there is any coder to pass to
// snd_midi_event_reset_encode or snd_midi_event_free.
#define KIV_ALSA_FORWARD_VOID(name, params, args) KIV_LAZY_FORWARD_VOID(library, name, params, args)

// Entries are in alphabetical order, and their signatures must agree with asoundlib.h. Signed
// results fail with -ENXIO, so a "< 0" test catches it, frame counts included; here it ends a card
// scan at its first step. Unsigned results use 0, since a negative code would turn into a huge
// size or a capability mask with nearly every bit set. The sizeof entries are needed because
// ALSA's alloca macros call them; a block made from 0 has no room. Names fall back to "", which
// can be printed, but snd_device_name_get_hint gives nullptr because its caller frees the result,
// and a literal can't be freed.
KIV_ALSA_FORWARD(int, snd_card_next, (int *a0), (a0), -ENXIO)
KIV_ALSA_FORWARD(int, snd_config_update_free_global, (), (), -ENXIO)
KIV_ALSA_FORWARD(int, snd_ctl_card_info, (snd_ctl_t *a0, snd_ctl_card_info_t *a1), (a0, a1), -ENXIO)
KIV_ALSA_FORWARD(const char *, snd_ctl_card_info_get_id, (const snd_ctl_card_info_t *a0), (a0), "")
KIV_ALSA_FORWARD(const char *, snd_ctl_card_info_get_name, (const snd_ctl_card_info_t *a0), (a0), "")
KIV_ALSA_FORWARD(size_t, snd_ctl_card_info_sizeof, (), (), 0)
KIV_ALSA_FORWARD(int, snd_ctl_close, (snd_ctl_t *a0), (a0), -ENXIO)
KIV_ALSA_FORWARD(int, snd_ctl_open, (snd_ctl_t **a0, const char *a1, int a2), (a0, a1, a2), -ENXIO)
KIV_ALSA_FORWARD(int, snd_ctl_pcm_info, (snd_ctl_t *a0, snd_pcm_info_t *a1), (a0, a1), -ENXIO)
KIV_ALSA_FORWARD(int, snd_ctl_pcm_next_device, (snd_ctl_t *a0, int *a1), (a0, a1), -ENXIO)
KIV_ALSA_FORWARD(int, snd_device_name_free_hint, (void **a0), (a0), -ENXIO)
KIV_ALSA_FORWARD(char *, snd_device_name_get_hint, (const void *a0, const char *a1), (a0, a1), nullptr)
KIV_ALSA_FORWARD(int, snd_device_name_hint, (int a0, const char *a1, void ***a2), (a0, a1, a2), -ENXIO)
KIV_ALSA_FORWARD(int, snd_lib_error_set_handler, (snd_lib_error_handler_t a0), (a0), -ENXIO)
KIV_ALSA_FORWARD(long, snd_midi_event_decode, (snd_midi_event_t *a0, unsigned char *a1, long int a2, const snd_seq_event_t *a3), (a0, a1, a2, a3), -ENXIO)
KIV_ALSA_FORWARD(long, snd_midi_event_encode, (snd_midi_event_t *a0, const unsigned char *a1, long int a2, snd_seq_event_t *a3), (a0, a1, a2, a3), -ENXIO)
KIV_ALSA_FORWARD_VOID(snd_midi_event_free, (snd_midi_event_t *a0), (a0))
KIV_ALSA_FORWARD(int, snd_midi_event_new, (size_t a0, snd_midi_event_t **a1), (a0, a1), -ENXIO)
KIV_ALSA_FORWARD_VOID(snd_midi_event_reset_decode, (snd_midi_event_t *a0), (a0))
KIV_ALSA_FORWARD_VOID(snd_midi_event_reset_encode, (snd_midi_event_t *a0), (a0))
KIV_ALSA_FORWARD(snd_pcm_sframes_t, snd_pcm_avail_update, (snd_pcm_t *a0), (a0), -ENXIO)
KIV_ALSA_FORWARD(int, snd_pcm_close, (snd_pcm_t *a0), (a0), -ENXIO)
KIV_ALSA_FORWARD(int, snd_pcm_hw_params, (snd_pcm_t *a0, snd_pcm_hw_params_t *a1), (a0, a1), -ENXIO)
KIV_ALSA_FORWARD(int, snd_pcm_hw_params_any, (snd_pcm_t *a0, snd_pcm_hw_params_t *a1), (a0, a1), -ENXIO)
KIV_ALSA_FORWARD(int, snd_pcm_hw_params_get_channels_max, (const snd_pcm_hw_params_t *a0, unsigned int *a1), (a0, a1), -ENXIO)
KIV_ALSA_FORWARD(int, snd_pcm_hw_params_get_channels_min, (const snd_pcm_hw_params_t *a0, unsigned int *a1), (a0, a1), -ENXIO)
KIV_ALSA_FORWARD(int, snd_pcm_hw_params_get_period_size, (const snd_pcm_hw_params_t *a0, snd_pcm_uframes_t *a1, int *a2), (a0, a1, a2), -ENXIO)
KIV_ALSA_FORWARD(int, snd_pcm_hw_params_get_periods, (const snd_pcm_hw_params_t *a0, unsigned int *a1, int *a2), (a0, a1, a2), -ENXIO)
KIV_ALSA_FORWARD(int, snd_pcm_hw_params_set_access, (snd_pcm_t *a0, snd_pcm_hw_params_t *a1, snd_pcm_access_t a2), (a0, a1, a2), -ENXIO)
KIV_ALSA_FORWARD(int, snd_pcm_hw_params_set_channels, (snd_pcm_t *a0, snd_pcm_hw_params_t *a1, unsigned int a2), (a0, a1, a2), -ENXIO)
KIV_ALSA_FORWARD(int, snd_pcm_hw_params_set_format, (snd_pcm_t *a0, snd_pcm_hw_params_t *a1, snd_pcm_format_t a2), (a0, a1, a2), -ENXIO)
KIV_ALSA_FORWARD(int, snd_pcm_hw_params_set_period_size_near, (snd_pcm_t *a0, snd_pcm_hw_params_t *a1, snd_pcm_uframes_t *a2, int *a3), (a0, a1, a2, a3), -ENXIO)
KIV_ALSA_FORWARD(int, snd_pcm_hw_params_set_periods_near, (snd_pcm_t *a0, snd_pcm_hw_params_t *a1, unsigned int *a2, int *a3), (a0, a1, a2, a3), -ENXIO)
KIV_ALSA_FORWARD(int, snd_pcm_hw_params_set_rate_near, (snd_pcm_t *a0, snd_pcm_hw_params_t *a1, unsigned int *a2, int *a3), (a0, a1, a2, a3), -ENXIO)
KIV_ALSA_FORWARD(size_t, snd_pcm_hw_params_sizeof, (), (), 0)
KIV_ALSA_FORWARD(int, snd_pcm_hw_params_test_rate, (snd_pcm_t *a0, snd_pcm_hw_params_t *a1, unsigned int a2, int a3), (a0, a1, a2, a3), -ENXIO)
KIV_ALSA_FORWARD(const char *, snd_pcm_info_get_name, (const snd_pcm_info_t *a0), (a0), "")
KIV_ALSA_FORWARD(const char *, snd_pcm_info_get_subdevice_name, (const snd_pcm_info_t *a0), (a0), "")
KIV_ALSA_FORWARD(unsigned int, snd_pcm_info_get_subdevices_count, (const snd_pcm_info_t *a0), (a0), 0)
KIV_ALSA_FORWARD_VOID(snd_pcm_info_set_device, (snd_pcm_info_t *a0, unsigned int a1), (a0, a1))
KIV_ALSA_FORWARD_VOID(snd_pcm_info_set_stream, (snd_pcm_info_t *a0, snd_pcm_stream_t a1), (a0, a1))
KIV_ALSA_FORWARD_VOID(snd_pcm_info_set_subdevice, (snd_pcm_info_t *a0, unsigned int a1), (a0, a1))
KIV_ALSA_FORWARD(size_t, snd_pcm_info_sizeof, (), (), 0)
KIV_ALSA_FORWARD(int, snd_pcm_link, (snd_pcm_t *a0, snd_pcm_t *a1), (a0, a1), -ENXIO)
KIV_ALSA_FORWARD(int, snd_pcm_open, (snd_pcm_t **a0, const char *a1, snd_pcm_stream_t a2, int a3), (a0, a1, a2, a3), -ENXIO)
KIV_ALSA_FORWARD(int, snd_pcm_prepare, (snd_pcm_t *a0), (a0), -ENXIO)
KIV_ALSA_FORWARD(snd_pcm_sframes_t, snd_pcm_readi, (snd_pcm_t *a0, void *a1, snd_pcm_uframes_t a2), (a0, a1, a2), -ENXIO)
KIV_ALSA_FORWARD(snd_pcm_sframes_t, snd_pcm_readn, (snd_pcm_t *a0, void **a1, snd_pcm_uframes_t a2), (a0, a1, a2), -ENXIO)
KIV_ALSA_FORWARD(int, snd_pcm_recover, (snd_pcm_t *a0, int a1, int a2), (a0, a1, a2), -ENXIO)
KIV_ALSA_FORWARD(int, snd_pcm_sw_params, (snd_pcm_t *a0, snd_pcm_sw_params_t *a1), (a0, a1), -ENXIO)
KIV_ALSA_FORWARD(int, snd_pcm_sw_params_current, (snd_pcm_t *a0, snd_pcm_sw_params_t *a1), (a0, a1), -ENXIO)
KIV_ALSA_FORWARD(int, snd_pcm_sw_params_get_boundary, (const snd_pcm_sw_params_t *a0, snd_pcm_uframes_t *a1), (a0, a1), -ENXIO)
KIV_ALSA_FORWARD(int, snd_pcm_sw_params_set_silence_size, (snd_pcm_t *a0, snd_pcm_sw_params_t *a1, snd_pcm_uframes_t a2), (a0, a1, a2), -ENXIO)
KIV_ALSA_FORWARD(int, snd_pcm_sw_params_set_silence_threshold, (snd_pcm_t *a0, snd_pcm_sw_params_t *a1, snd_pcm_uframes_t a2), (a0, a1, a2), -ENXIO)
KIV_ALSA_FORWARD(int, snd_pcm_sw_params_set_start_threshold, (snd_pcm_t *a0, snd_pcm_sw_params_t *a1, snd_pcm_uframes_t a2), (a0, a1, a2), -ENXIO)
KIV_ALSA_FORWARD(int, snd_pcm_sw_params_set_stop_threshold, (snd_pcm_t *a0, snd_pcm_sw_params_t *a1, snd_pcm_uframes_t a2), (a0, a1, a2), -ENXIO)
KIV_ALSA_FORWARD(size_t, snd_pcm_sw_params_sizeof, (), (), 0)
KIV_ALSA_FORWARD(int, snd_pcm_wait, (snd_pcm_t *a0, int a1), (a0, a1), -ENXIO)
KIV_ALSA_FORWARD(snd_pcm_sframes_t, snd_pcm_writei, (snd_pcm_t *a0, const void *a1, snd_pcm_uframes_t a2), (a0, a1, a2), -ENXIO)
KIV_ALSA_FORWARD(snd_pcm_sframes_t, snd_pcm_writen, (snd_pcm_t *a0, void **a1, snd_pcm_uframes_t a2), (a0, a1, a2), -ENXIO)
KIV_ALSA_FORWARD(int, snd_seq_client_id, (snd_seq_t *a0), (a0), -ENXIO)
KIV_ALSA_FORWARD(int, snd_seq_client_info_get_client, (const snd_seq_client_info_t *a0), (a0), -ENXIO)
KIV_ALSA_FORWARD(int, snd_seq_client_info_get_num_ports, (const snd_seq_client_info_t *a0), (a0), -ENXIO)
KIV_ALSA_FORWARD(size_t, snd_seq_client_info_sizeof, (), (), 0)
KIV_ALSA_FORWARD(int, snd_seq_close, (snd_seq_t *a0), (a0), -ENXIO)
KIV_ALSA_FORWARD(int, snd_seq_connect_from, (snd_seq_t *a0, int a1, int a2, int a3), (a0, a1, a2, a3), -ENXIO)
KIV_ALSA_FORWARD(int, snd_seq_connect_to, (snd_seq_t *a0, int a1, int a2, int a3), (a0, a1, a2, a3), -ENXIO)
KIV_ALSA_FORWARD(int, snd_seq_create_simple_port, (snd_seq_t *a0, const char *a1, unsigned int a2, unsigned int a3), (a0, a1, a2, a3), -ENXIO)
KIV_ALSA_FORWARD(int, snd_seq_delete_simple_port, (snd_seq_t *a0, int a1), (a0, a1), -ENXIO)
KIV_ALSA_FORWARD(int, snd_seq_event_input, (snd_seq_t *a0, snd_seq_event_t **a1), (a0, a1), -ENXIO)
KIV_ALSA_FORWARD(int, snd_seq_event_input_pending, (snd_seq_t *a0, int a1), (a0, a1), -ENXIO)
KIV_ALSA_FORWARD(int, snd_seq_event_output_direct, (snd_seq_t *a0, snd_seq_event_t *a1), (a0, a1), -ENXIO)
KIV_ALSA_FORWARD(int, snd_seq_free_event, (snd_seq_event_t *a0), (a0), -ENXIO)
KIV_ALSA_FORWARD(int, snd_seq_nonblock, (snd_seq_t *a0, int a1), (a0, a1), -ENXIO)
KIV_ALSA_FORWARD(int, snd_seq_open, (snd_seq_t **a0, const char *a1, int a2, int a3), (a0, a1, a2, a3), -ENXIO)
KIV_ALSA_FORWARD(int, snd_seq_poll_descriptors, (snd_seq_t *a0, struct pollfd *a1, unsigned int a2, short int a3), (a0, a1, a2, a3), -ENXIO)
KIV_ALSA_FORWARD(int, snd_seq_poll_descriptors_count, (snd_seq_t *a0, short int a1), (a0, a1), -ENXIO)
KIV_ALSA_FORWARD(unsigned int, snd_seq_port_info_get_capability, (const snd_seq_port_info_t *a0), (a0), 0)
KIV_ALSA_FORWARD(const char *, snd_seq_port_info_get_name, (const snd_seq_port_info_t *a0), (a0), "")
KIV_ALSA_FORWARD(int, snd_seq_port_info_get_port, (const snd_seq_port_info_t *a0), (a0), -ENXIO)
KIV_ALSA_FORWARD_VOID(snd_seq_port_info_set_client, (snd_seq_port_info_t *a0, int a1), (a0, a1))
KIV_ALSA_FORWARD_VOID(snd_seq_port_info_set_port, (snd_seq_port_info_t *a0, int a1), (a0, a1))
KIV_ALSA_FORWARD(size_t, snd_seq_port_info_sizeof, (), (), 0)
KIV_ALSA_FORWARD(int, snd_seq_query_next_client, (snd_seq_t *a0, snd_seq_client_info_t *a1), (a0, a1), -ENXIO)
KIV_ALSA_FORWARD(int, snd_seq_query_next_port, (snd_seq_t *a0, snd_seq_port_info_t *a1), (a0, a1), -ENXIO)
KIV_ALSA_FORWARD(int, snd_seq_set_client_name, (snd_seq_t *a0, const char *a1), (a0, a1), -ENXIO)
KIV_ALSA_FORWARD(int, snd_seq_system_info, (snd_seq_t *a0, snd_seq_system_info_t *a1), (a0, a1), -ENXIO)
KIV_ALSA_FORWARD(int, snd_seq_system_info_get_cur_clients, (const snd_seq_system_info_t *a0), (a0), -ENXIO)
KIV_ALSA_FORWARD(size_t, snd_seq_system_info_sizeof, (), (), 0)
KIV_ALSA_FORWARD(const char *, snd_strerror, (int a0), (a0), "")

#undef KIV_ALSA_FORWARD
#undef KIV_ALSA_FORWARD_VOID
