// The libyaml functions the "yaml" class calls, forwarded to libyaml opened
// on the first document read or written instead of with the program: most
// runs never touch YAML.
#include <yaml.h>

#include <cstring>

#include "system/lazylib.h"

namespace {

// The handle that the functions below resolve against. The static is filled by the first call,
// with other threads waiting for it as C++ requires, and its value is then kept for the rest of
// the run, so a failed open is not tried again.
void *library()
{
    static void *handle = kiv::lazylib::open("libyaml-0.so.2", "yaml");
    return handle;
}

} // namespace

// Without the library no parser or emitter is ever set up (their
// initializers fail), so the functions taking one do nothing then.
#define KIV_YAML_FORWARD(ret, name, params, args, fail) KIV_LAZY_FORWARD(library, ret, name, params, args, fail)
// Both macros pass on the name library, not a call of it, and are undefined again at the end.
#define KIV_YAML_FORWARD_VOID(name, params, args) KIV_LAZY_FORWARD_VOID(library, name, params, args)

// Spelled out instead of forwarded by macro because a failure must also clear the caller's struct.
// Callers hand in raw storage, so they have to test the result before using the parser; 0 is
// libyaml's own failure value.
extern "C" int yaml_parser_initialize(yaml_parser_t *parser)
{
    // Looked up on the first call only; a null result is remembered just like a found function.
    static const auto real = kiv::lazylib::resolve<int (*)(yaml_parser_t *)>(library(), "yaml_parser_initialize");
    if (!real) {
        // A null parser is tolerated on this path alone; otherwise the pointer goes to libyaml as
        // it is.
        if (parser)
            std::memset(parser, 0, sizeof *parser);
        return 0;
    }
    return real(parser);
}

// The same scheme as yaml_parser_initialize: a cleared struct and 0 when the function cannot be
// resolved, libyaml's own answer otherwise.
extern "C" int yaml_emitter_initialize(yaml_emitter_t *emitter)
{
    static const auto real = kiv::lazylib::resolve<int (*)(yaml_emitter_t *)>(library(), "yaml_emitter_initialize");
    if (!real) {
        if (emitter)
            std::memset(emitter, 0, sizeof *emitter);
        return 0;
    }
    return real(emitter);
}

// Names and parameter lists repeat the declarations in yaml.h and must stay in step with them. The
// forwards returning int give 0 as their failure value, which libyaml also uses, so callers handle
// an absent library in the same branch as a refused event.
KIV_YAML_FORWARD_VOID(yaml_parser_delete, (yaml_parser_t * parser), (parser))
KIV_YAML_FORWARD_VOID(yaml_parser_set_input_string, (yaml_parser_t * parser, const unsigned char *input, size_t size),
                      (parser, input, size))
KIV_YAML_FORWARD(int, yaml_parser_parse, (yaml_parser_t * parser, yaml_event_t *event), (parser, event), 0)
KIV_YAML_FORWARD_VOID(yaml_event_delete, (yaml_event_t * event), (event))

KIV_YAML_FORWARD_VOID(yaml_emitter_delete, (yaml_emitter_t * emitter), (emitter))
KIV_YAML_FORWARD_VOID(yaml_emitter_set_output, (yaml_emitter_t * emitter, yaml_write_handler_t *handler, void *data),
                      (emitter, handler, data))
KIV_YAML_FORWARD_VOID(yaml_emitter_set_unicode, (yaml_emitter_t * emitter, int unicode), (emitter, unicode))
KIV_YAML_FORWARD_VOID(yaml_emitter_set_width, (yaml_emitter_t * emitter, int width), (emitter, width))
KIV_YAML_FORWARD(int, yaml_emitter_emit, (yaml_emitter_t * emitter, yaml_event_t *event), (emitter, event), 0)

KIV_YAML_FORWARD(int, yaml_stream_start_event_initialize, (yaml_event_t * event, yaml_encoding_t encoding),
                 (event, encoding), 0)
KIV_YAML_FORWARD(int, yaml_stream_end_event_initialize, (yaml_event_t * event), (event), 0)
KIV_YAML_FORWARD(int, yaml_document_start_event_initialize,
                 (yaml_event_t * event, yaml_version_directive_t *version, yaml_tag_directive_t *tagsStart,
                  yaml_tag_directive_t *tagsEnd, int implicit),
                 (event, version, tagsStart, tagsEnd, implicit), 0)
KIV_YAML_FORWARD(int, yaml_document_end_event_initialize, (yaml_event_t * event, int implicit), (event, implicit), 0)
KIV_YAML_FORWARD(int, yaml_scalar_event_initialize,
                 (yaml_event_t * event, const yaml_char_t *anchor, const yaml_char_t *tag, const yaml_char_t *value,
                  int length, int plainImplicit, int quotedImplicit, yaml_scalar_style_t style),
                 (event, anchor, tag, value, length, plainImplicit, quotedImplicit, style), 0)
KIV_YAML_FORWARD(int, yaml_sequence_start_event_initialize,
                 (yaml_event_t * event, const yaml_char_t *anchor, const yaml_char_t *tag, int implicit,
                  yaml_sequence_style_t style),
                 (event, anchor, tag, implicit, style), 0)
KIV_YAML_FORWARD(int, yaml_sequence_end_event_initialize, (yaml_event_t * event), (event), 0)
KIV_YAML_FORWARD(int, yaml_mapping_start_event_initialize,
                 (yaml_event_t * event, const yaml_char_t *anchor, const yaml_char_t *tag, int implicit,
                  yaml_mapping_style_t style),
                 (event, anchor, tag, implicit, style), 0)
KIV_YAML_FORWARD(int, yaml_mapping_end_event_initialize, (yaml_event_t * event), (event), 0)

#undef KIV_YAML_FORWARD
#undef KIV_YAML_FORWARD_VOID
