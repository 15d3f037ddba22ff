// The expat functions the XML readers call, forwarded to libexpat opened on
// the first parser made instead of with the program: most runs read no XML.

#include <expat.h>

#include "system/lazylib.h"

namespace {

void *library()
{
    static void *handle = kiv::lazylib::open("libexpat.so.1", "xml");
    return handle;
}

template <typename F>
F resolve(const char *name)
{
    return kiv::lazylib::resolve<F>(library(), name);
}

} // namespace

// Without the library no parser is ever made (XML_ParserCreate answers null,
// as when memory runs out), so the functions taking one are never reached
// with anything the library made; they do nothing then.
#define KIV_EXPAT_FORWARD(ret, name, params, args, fail) KIV_LAZY_FORWARD(library, ret, name, params, args, fail)

#define KIV_EXPAT_FORWARD_VOID(name, params, args) KIV_LAZY_FORWARD_VOID(library, name, params, args)

KIV_EXPAT_FORWARD(XML_Parser, XML_ParserCreate, (const XML_Char *encoding), (encoding), nullptr)
KIV_EXPAT_FORWARD_VOID(XML_ParserFree, (XML_Parser parser), (parser))
KIV_EXPAT_FORWARD(enum XML_Status, XML_Parse, (XML_Parser parser, const char *s, int len, int isFinal),
                  (parser, s, len, isFinal), XML_STATUS_ERROR)
KIV_EXPAT_FORWARD(enum XML_Status, XML_StopParser, (XML_Parser parser, XML_Bool resumable), (parser, resumable),
                  XML_STATUS_ERROR)
KIV_EXPAT_FORWARD(enum XML_Error, XML_GetErrorCode, (XML_Parser parser), (parser), XML_ERROR_NO_MEMORY)
KIV_EXPAT_FORWARD(const XML_LChar *, XML_ErrorString, (enum XML_Error code), (code), "no XML library")
KIV_EXPAT_FORWARD(XML_Index, XML_GetCurrentByteIndex, (XML_Parser parser), (parser), -1)
KIV_EXPAT_FORWARD(XML_Size, XML_GetCurrentLineNumber, (XML_Parser parser), (parser), 0)
KIV_EXPAT_FORWARD_VOID(XML_SetUserData, (XML_Parser parser, void *userData), (parser, userData))
KIV_EXPAT_FORWARD_VOID(XML_SetElementHandler,
                       (XML_Parser parser, XML_StartElementHandler start, XML_EndElementHandler end),
                       (parser, start, end))
KIV_EXPAT_FORWARD_VOID(XML_SetCharacterDataHandler, (XML_Parser parser, XML_CharacterDataHandler handler),
                       (parser, handler))
KIV_EXPAT_FORWARD_VOID(XML_SetCommentHandler, (XML_Parser parser, XML_CommentHandler handler), (parser, handler))
KIV_EXPAT_FORWARD_VOID(XML_SetCdataSectionHandler,
                       (XML_Parser parser, XML_StartCdataSectionHandler start, XML_EndCdataSectionHandler end),
                       (parser, start, end))
KIV_EXPAT_FORWARD_VOID(XML_SetProcessingInstructionHandler,
                       (XML_Parser parser, XML_ProcessingInstructionHandler handler), (parser, handler))
KIV_EXPAT_FORWARD_VOID(XML_SetEntityDeclHandler, (XML_Parser parser, XML_EntityDeclHandler handler),
                       (parser, handler))
KIV_EXPAT_FORWARD_VOID(XML_SetXmlDeclHandler, (XML_Parser parser, XML_XmlDeclHandler xmldecl), (parser, xmldecl))

#undef KIV_EXPAT_FORWARD
#undef KIV_EXPAT_FORWARD_VOID
