// The cases the fuzz targets run (fuzzcases.cpp). Each feeds bytes through
// the entry point the application uses and checks what it can; a failed
// check calls fail(). The kernel must be started before.
#ifndef KIV_FUZZCASES_H
#define KIV_FUZZCASES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivfuzz {

int runJson(const uint8_t *data, size_t size);
int runBinbuf(const uint8_t *data, size_t size);
int runBinfile(const uint8_t *data, size_t size);
int runExpr(const uint8_t *data, size_t size);
int runSeq(const uint8_t *data, size_t size);
int runPatcher(const uint8_t *data, size_t size);
// First byte even, a JSON patcher document kept whole while built; odd, the
// older text form evaluated: the patchers built, loadbanged and freed.
int runPatcherbuild(const uint8_t *data, size_t size);
int runPrefs(const uint8_t *data, size_t size);
int runTranslation(const uint8_t *data, size_t size);
int runMidi(const uint8_t *data, size_t size);
int runDbimport(const uint8_t *data, size_t size);
int runXml(const uint8_t *data, size_t size);
int runImage(const uint8_t *data, size_t size);
int runSvg(const uint8_t *data, size_t size);
int runSndheader(const uint8_t *data, size_t size);
// A plug-in file: whether the ELF shared object exports a VST entry.
int runElfentry(const uint8_t *data, size_t size);
int runRegex(const uint8_t *data, size_t size);
int runYaml(const uint8_t *data, size_t size);
int runClipboard(const uint8_t *data, size_t size);
int runCompressed(const uint8_t *data, size_t size);
int runDictsyntax(const uint8_t *data, size_t size);
int runPresets(const uint8_t *data, size_t size);
int runCollective(const uint8_t *data, size_t size);
int runZip(const uint8_t *data, size_t size);
// A zipped project as "kivzlib" unpacks it ("unkivzip").
int runUnkivzip(const uint8_t *data, size_t size);
// userhistory.kivpref (first byte even) or kivelements.json (odd).
int runHistory(const uint8_t *data, size_t size);
// Object box text: first byte the caret, the rest the typed text.
int runCompletion(const uint8_t *data, size_t size);
// `window` messages, one per line or ';', through the word parser.
int runWindowwords(const uint8_t *data, size_t size);
// An interface definition file (kivinterface.json).
int runInterface(const uint8_t *data, size_t size);
// The clue file kivclues.json.
int runClues(const uint8_t *data, size_t size);
// A menubar box's script: first byte the menu count, the rest the script.
int runMenubar(const uint8_t *data, size_t size);
// Text to "mgraphics_svg", rendered by "mgraphics".
int runMgraphicsSvg(const uint8_t *data, size_t size);
// A swatch palette file (*.kivswatches).
int runSwatches(const uint8_t *data, size_t size);
// A font list (recentfonts.kivfonts) read by the font panel and written back.
int runFontlist(const uint8_t *data, size_t size);
// An image file read by a sketch_image.
int runSketchimage(const uint8_t *data, size_t size);
// A bpatcher box: first byte even, older text-form arguments; odd, a box dictionary.
int runBpatcher(const uint8_t *data, size_t size);
// Posts of any flags, kind and text through the console's line assembly.
int runConsolepost(const uint8_t *data, size_t size);
// First byte an inspector row, the rest clipboard text pasted on it.
int runInspectorpaste(const uint8_t *data, size_t size);
// First byte how the rest meets a live drag's text; then every drop-target call.
int runDragtext(const uint8_t *data, size_t size);
// First byte from 0xC0 on: the rest as a typed text for every unit style's
// reader (runParameterText); otherwise its remainder by 3 picks the reader
// (a hub's device state or blob), the rest its input.
int runParameter(const uint8_t *data, size_t size);
// First byte the record's exponent (by 4), the rest a typed parameter text
// read by every unit style on a record of each type.
int runParameterText(const uint8_t *data, size_t size);
// A peer address given to a connection's "connect".
int runRemoteaddress(const uint8_t *data, size_t size);
// The process's arguments, separated by NULs: the answers before the start,
// the run options and the files named.
int runCmdline(const uint8_t *data, size_t size);
// Bytes arriving on a connection, read as the object server's requests.
int runRemoterequest(const uint8_t *data, size_t size);
// A scripted audio device type's script (JSON text).
int runAudioscript(const uint8_t *data, size_t size);
// First byte the tokeniser (JavaScript, expression language, Lua, all by 4),
// the rest code read through it to the end.
int runTokenisers(const uint8_t *data, size_t size);
// First byte the encoding (null, MacRoman, UTF-16LE, Latin-1), the rest the
// text a text editor takes in.
int runJedtext(const uint8_t *data, size_t size);
// First byte width, justification and link style, then an element format up
// to a NUL, then markup text laid out into a hypertext component.
int runMarkup(const uint8_t *data, size_t size);
// The object catalogue obj-qlookup.json, loaded and filtered.
int runCatalogue(const uint8_t *data, size_t size);
// First byte's low bit the side that reads, the next the piece size, the
// rest frames between the application and its web view program.
int runWebframes(const uint8_t *data, size_t size);
// A reference page: first byte even, its class-information dictionary;
// odd, merged as an edit page into a generated page.
int runRefpage(const uint8_t *data, size_t size);
// A palette file and the palette model file (the same bytes), read into a
// new object palette.
int runPalette(const uint8_t *data, size_t size);
// A web page's special link split into atoms, and as the sending page's address.
int runWeblink(const uint8_t *data, size_t size);
// A project file (*.kivproj) read as a project is made, then written back.
int runProjectdict(const uint8_t *data, size_t size);
// A device file's first bytes: its chunk headers up to "ptch".
int runDeviceheader(const uint8_t *data, size_t size);
// Search text and rows between NUL bytes: the documentation search's result
// page, which must be well-formed and count what it lists.
int runResultpage(const uint8_t *data, size_t size);
// First byte the element, the rest a document's first bytes: the
// related-document scan, table order and address key.
int runRelatedscan(const uint8_t *data, size_t size);
// First byte a link's type, the rest a description stripped of its tags, a
// name escaped for markup and a link's document name.
int runDocwindows(const uint8_t *data, size_t size);

// A failed check: the handler (tests throw from it), else a message and abort.
using FailHandler = void (*)(const char *what);
FailHandler setFailHandler(FailHandler h);
[[noreturn]] void fail(const char *what);
// Writes the bytes to the file (a failed check when it cannot).
void writeBytes(const std::string &path, const uint8_t *data, size_t size);
// The system path of the preferences folder, without a closing slash.
std::string prefsFolderPath();
// A scratch folder of this process (made once).
const std::string &scratch();

// Fuzz targets only: starts the kernel once with a temporary home, posts muted.
void initKernel();

} // namespace kivfuzz

#endif
