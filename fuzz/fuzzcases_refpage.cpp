// A reference page: first byte even, the class-information dictionary built
// from it, whose markup texts must parse again as XML; odd, merged as an edit
// page into a generated page, whose written bytes must parse again.
#include "fuzzcases.h"

#include <string>

#include "core/files/xmltree_internal.h"
#include "kiv/dictionary.h"
#include "kiv/obj.h"
#include "kiv/refpage.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/xmltree.h"

namespace kivfuzz {

namespace {

// The page an odd input is merged into, with one or two entries in each of its lists and many
// fields still holding placeholder words. It has to stay well-formed: if it did not parse, the
// merge branch below would be passed over without any failure.
const char kRefpageGenerated[] = R"(<?xml version="1.0" encoding="utf-8"?>
<ov9object name="probe" module="" category="">
<digest>TEXT_HERE</digest><description>TEXT_HERE</description>
<metadatalist><metadata name="author">Orvanel</metadata></metadatalist>
<inletlist><inlet id="0" type="INLET_TYPE"><digest>In</digest></inlet></inletlist>
<outletlist><outlet id="0" type="OUTLET_TYPE"><digest>Out</digest></outlet></outletlist>
<objarglist><objarg id="" name="OBJARG_NAME" type="OBJARG_TYPE" optional="0"/></objarglist>
<methodlist><method name="bang"><digest>TEXT_HERE</digest><description>TEXT_HERE</description></method>
<method name="set"><arglist><arg name="ARG_NAME_0" type="symbol" optional="0"/></arglist>
<digest>TEXT_HERE</digest></method></methodlist>
<attributelist><attribute name="size" get="1" set="1" type="int" size="1"><digest>TEXT_HERE</digest>
<description>TEXT_HERE</description></attribute></attributelist>
<examplelist><example caption="" img=""/></examplelist>
<seealsolist><seealso name="bogus">TEXT_HERE</seealso></seealsolist>
</ov9object>
)";

// Gives a document the caller must release with object_free, or null. When the read fails, the
// document already made is freed here, so a null result leaves nothing to clean up.
t_xmltree_document *refpageParsed(const std::string &text)
{
    t_xmltree_document *d = xmltree_document_new();
    if (d && xmltree_document_read_frombuffer(d, text.data(), long(text.size())) != 0) {
        object_free(d);
        return nullptr;
    }
    return d;
}

// Siblings are taken by the loop and children by recursion, so the stack grows with nesting depth
// and not with the length of a list.
void refpageCheckMarkup(t_xmltree_node *n)
{
    for (; n; n = n->nextsibling) {
        if (n->type == gensym("element")) {
            long length = 0;
            if (char *t = object_refpage_xmltree_text_fromelement(n, &length, 1)) {
                // An element's content may be bare text or several nodes side by side, while XML
                // wants a single root. The wrapper supplies it: "a <b>c</b>" is parsed as "<r>a
                // <b>c</b></r>".
                t_xmltree_document *again = refpageParsed("<r>" + std::string(t) + "</r>");
                sysmem_freeptr(t);
                if (!again)
                    fail("an element's markup text does not parse");
                object_free(again);
            }
            // The other form of the text, asked for with 0, is not checked; the call is only run
            // and its block released.
            if (char *t = object_refpage_xmltree_text_fromelement(n, &length, 0))
                sysmem_freeptr(t);
            refpageCheckMarkup(n->firstchild);
        }
    }
}

} // namespace

int runRefpage(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    t_xmltree_document *page = refpageParsed(text);
    if (!page)
        return 0;
    if ((data[0] & 1) == 0) {
        // Bit 1 picks the class name: first byte 2 gives "jbox", 0 or 4 gives "probe".
        t_dictionary *d = object_refpage_getdictionary_fromdocument(page, gensym(data[0] & 2 ? "jbox" : "probe"));
        if (d && !dictionary_hasentry(d, gensym("ov9object")))
            fail("a dictionary without its class name");
        if (d)
            object_free(d);
        refpageCheckMarkup(page->node.firstchild);
    } else if (t_xmltree_document *gen = refpageParsed(kRefpageGenerated)) {
        // The merge changes gen in place; page remains to be freed at the end, as after the other
        // branch.
        object_refpage_merge(gen, page);
        const std::string bytes = kiv::xmltree::documentBytes(gen, kiv::xmltree::RefPage);
        t_xmltree_document *again = refpageParsed(bytes);
        if (!again)
            fail("a merged page does not parse again");
        object_free(again);
        object_free(gen);
    }
    object_free(page);
    return 0;
}

} // namespace kivfuzz
