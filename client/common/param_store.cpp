// The parameter file store and its four script functions.
#include "client/common/param_store.h"

#include "client/common/errors.h"
#include "client/common/lock.h"
#include "client/common/strings.h"
#include "platform/item.h"
#include "platform/os/file.h"
#include "platform/runtime.h"

namespace zen {
namespace {

// Keeps named settings in one process-wide table of fixed size, filled from text files or by
// script calls. File bytes go through PdbLineSplitter, which cuts and trims lines; parseLine
// splits each into section, name and value; set puts it in the slot that find reports or in the
// first free one. Loading adds to what is already stored. The load, get and set script functions
// take the library lock and then call alloc, because find and set refuse an unloaded table.
ParameterStore gStore;

constexpr size_t kReadChunk = 4096;
constexpr char kComment = '#';
constexpr char kSectionEnd = ':';
constexpr char kAssign = '=';

// The text up to its first filler byte.
std::string_view upToFiller(std::string_view text) {
    size_t end = 0;
    while (end < text.size() && !pdb_detail::isFiller(static_cast<unsigned char>(text[end]))) ++end;
    return text.substr(0, end);
}

} // namespace

ParameterStore& parameterStore() { return gStore; }

// The returned view points into line_, so it must be used before the next line starts and
// overwrites the buffer.
std::optional<std::string_view> PdbLineSplitter::feed(unsigned char c) {
    if (!inLine_) {
        // CR and LF are filler too, so empty lines and the second half of a CR LF pair yield
        // nothing.
        if (pdb_detail::isFiller(c)) return std::nullopt;
        inLine_ = true;
        line_.clear();
    }
    if (c == '\r' || c == '\n') return endLine();
    // The line-end test comes before this length check, so an overlong line still ends: of 300
    // bytes the first 255 stay and 45 are dropped.
    if (line_.size() < kPdbLineMax) line_.push_back(static_cast<char>(c));
    return std::nullopt;
}

std::optional<std::string_view> PdbLineSplitter::finish() { return inLine_ ? endLine() : std::nullopt; }

std::optional<std::string_view> PdbLineSplitter::endLine() {
    inLine_ = false;
    size_t len = line_.size();
    while (len > 0 && pdb_detail::isFiller(static_cast<unsigned char>(line_[len - 1]))) --len;
    if (len == 0) return std::nullopt;
    return std::string_view(line_).substr(0, len);
}

bool ParameterStore::alloc() {
    loaded_ = true; // the entries are empty already
    return loaded_;
}

void ParameterStore::free() {
    if (!loaded_) return;
    for (size_t i = 0; i < used_; ++i) entries_[i] = Entry{};
    used_ = 0;
    loaded_ = false;
}

// For "a:b:user name=  x y" the section is "a", the name "user" and the value "x y". A blank right
// after the last colon leaves the name empty, so "a: user=x" is ignored.
int ParameterStore::parseLine(std::string_view line) {
    if (line.empty() || line.front() == kComment) return 0;
    // The first equals sign splits the line, so "k=a=b" gives k the value "a=b". Colons are sought
    // before it only, so a value may contain them.
    const size_t assign = line.find(kAssign);
    if (assign == std::string_view::npos) return 0;
    const std::string_view head = line.substr(0, assign);

    std::string_view section;
    std::string_view name;
    const size_t firstColon = head.find(kSectionEnd);
    if (firstColon == std::string_view::npos) {
        name = upToFiller(head);
    } else {
        section = upToFiller(head.substr(0, firstColon));
        name = upToFiller(head.substr(head.rfind(kSectionEnd) + 1));
    }
    if (name.empty()) return 0;

    size_t v = assign + 1;
    while (v < line.size() && pdb_detail::isFiller(static_cast<unsigned char>(line[v]))) ++v;
    const std::string_view value = line.substr(v);
    if (value.empty()) return 0;
    return set(section, name, value);
}

int ParameterStore::loadBytes(std::string_view bytes) {
    if (!alloc()) return 0;
    int count = 0;
    forEachPdbLine(bytes, [&](std::string_view line) { count += parseLine(line); });
    return count;
}

int ParameterStore::loadFile(std::string_view path) {
    if (!alloc()) return 0;
    plat::os::File file = plat::os::File::openRead(path);
    if (!file.valid()) return 0;
    int count = 0;
    PdbLineSplitter splitter;
    uint64_t total = 0;
    while (total < kPdbReadLimit) {
        const uint64_t room = kPdbReadLimit - total;
        const std::string chunk = file.read(room < kReadChunk ? static_cast<size_t>(room) : kReadChunk);
        if (chunk.empty()) break;
        total += chunk.size();
        for (char c : chunk)
            if (std::optional<std::string_view> line = splitter.feed(static_cast<unsigned char>(c)))
                count += parseLine(*line);
    }
    file.close();
    // A last line without CR or LF is still held in the splitter, as is one cut off by the read
    // limit.
    if (std::optional<std::string_view> line = splitter.finish()) count += parseLine(*line);
    return count;
}

int ParameterStore::find(std::string_view section, std::string_view key) const {
    if (!loaded_) return -1;
    for (size_t i = 0; i < used_; ++i) {
        const Entry& e = entries_[i];
        if (!e.key || !asciiEqualNoCase(*e.key, key)) continue;
        const bool sectionMatches = e.section ? asciiEqualNoCase(*e.section, section) : section.empty();
        if (sectionMatches) return static_cast<int>(i);
    }
    return -1;
}

int ParameterStore::set(std::string_view section, std::string_view key, std::string_view value) {
    if (!loaded_) return 0;
    int i = find(section, key);
    if (i < 0) {
        for (size_t j = 0; j < entries_.size(); ++j) {
            if (!entries_[j].key) {
                i = static_cast<int>(j);
                break;
            }
        }
    }
    if (i < 0) return 0;
    if (static_cast<size_t>(i) >= used_) used_ = static_cast<size_t>(i) + 1;
    Entry& e = entries_[static_cast<size_t>(i)];
    if (!e.section && !section.empty()) e.section = std::string(section);
    if (!e.key) e.key = std::string(key);
    e.value = std::string(value);
    return 1;
}

std::optional<std::string> ParameterStore::get(std::string_view section, std::string_view key) const {
    const int i = find(section, key);
    if (i < 0) return std::nullopt;
    return entries_[static_cast<size_t>(i)].value;
}

// --- script functions ---------------------------------------------------------

void ZENPDBLD(plat::Frame& frame) {
    LibraryLockGuard lock;
    frame.ret(plat::Item::integer(0));
    if (frame.count() < 1 || !frame.arg(1).isString()) {
        raiseZenErrorNoArea(kSubsysZen, kErrInvalidParameters, msg::kOpZenPdbLd, msg::kNone);
        return;
    }
    if (!gStore.alloc()) {
        raiseZenErrorNoArea(kSubsysZen, kErrOutOfMemory, msg::kOpZenPdbLd, msg::kNone);
        return;
    }
    // The answer counts stored lines, not entries, so a name repeated in the file counts twice.
    frame.ret(plat::Item::integer(gStore.loadFile(frame.arg(1).asString())));
}

void ZENPDBGET(plat::Frame& frame) {
    LibraryLockGuard lock;
    frame.ret(plat::Item::string(""));
    // Exactly two arguments are accepted whatever their type; with more, the first two must be
    // texts.
    const bool twoTexts = frame.arg(1).isString() && frame.arg(2).isString();
    if (!(frame.count() == 2 || (frame.count() > 2 && twoTexts))) {
        raiseZenErrorNoArea(kSubsysZen, kErrInvalidParameters, msg::kOpZenPdbGet, msg::kNone);
        return;
    }
    if (!gStore.alloc()) {
        raiseZenErrorNoArea(kSubsysZen, kErrOutOfMemory, msg::kOpZenPdbGet, msg::kNone);
        frame.ret(plat::Item());
        return;
    }
    // A non-text argument counts as the empty text (asString answers "").
    std::optional<std::string> value = gStore.get(frame.arg(1).asString(), frame.arg(2).asString());
    // Without an entry the empty text set above stays, so a script cannot tell a missing name from
    // an empty value.
    if (value) frame.ret(plat::Item::string(*value));
}

void ZenPdbSet(plat::Frame& frame) {
    LibraryLockGuard lock;
    frame.ret(plat::Item::logical(false));
    if (frame.count() < 3 || !frame.arg(1).isString() || !frame.arg(2).isString() || !frame.arg(3).isString()) {
        raiseZenErrorNoArea(kSubsysZen, kErrInvalidParameters, msg::kOpZenPdbSet, msg::kNone);
        return;
    }
    if (!gStore.alloc()) {
        raiseZenErrorNoArea(kSubsysZen, kErrOutOfMemory, msg::kOpZenPdbSet, msg::kNone);
        return;
    }
    // The texts are stored as given, without the trimming and length cut of file lines. A new name
    // in a full table gives false.
    const int stored = gStore.set(frame.arg(1).asString(), frame.arg(2).asString(), frame.arg(3).asString());
    frame.ret(plat::Item::logical(stored == 1));
}

void ZENPDBFREE(plat::Frame& frame) {
    LibraryLockGuard lock;
    gStore.free();
}

} // namespace zen
