/*
 * Feeds option texts to the CRAM option parser and the numeric option readers, and holds what they
 * take against rules worked out here a second time. Each target runs the input's own text first,
 * then texts drawn from an Rng seeded with a hash of the input. A CRAM option map that was taken
 * is checked key by key, then used to write part of a fixture and read it back, and the two record
 * counts must agree. Refusing a text is a normal outcome and ends its case; taking one that breaks
 * a rule throws FuzzContractBroken.
 */
#include "fuzz/OptionTargets.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <htslib/hts_log.h>

#include "base/OptionNumbers.h"
#include "readdata/cram/CRAMHandle.h"
#include "readdata/cram/CramOptions.h"
#include "readdata/cram/CramRef.h"
#include "readdata/cram/CramWriter.h"
#include "readdata/genome/FastaReference.h"

namespace {
using OptionMap = std::map<std::string, std::string>;

// The CRAM fixture whose records are written again, and its reference.
constexpr const char* RECORDS_FIXTURE = "small.cram";
constexpr const char* REFERENCE_FIXTURE = "ref_slice.fa";
// The codec sizes its arrays by the reads per slice before it sees a read:
// larger counts are taken but cost a case much time in a sanitizer build
// (the command-line tests cover them).
constexpr int64_t MOST_READS_PER_SLICE_WRITTEN = 20000;
// Every fourth record of the fixture is written: reads on both contigs and
// unplaced ones, few enough for a batch per read (bases_per_container=1).
constexpr size_t RECORD_STEP = 4;

// The entries from bogus on are near misses: a foreign word, an empty key, a changed case, a blank
// after or before a name. known_key compares whole strings, so a blank kept in a taken key counts
// as a different key.
const char* const KEYS[] = {
    "verbose", "prefix", "reads_per_slice", "slices_per_container", "bases_per_container", "embed_ref", "no_ref",
    "use_bzip2", "use_rans", "use_lzma", "version", "multi_ref_per_slice", "compression_level", "decode_md",
    "ignore_md5", "slice_bam_cache_max", "ignore_crc32", "bogus", "", "Version", "reads_per_slice ", " no_ref",
};
// Several entries sit on both sides of a limit, such as 2147483647 and 2147483648 for 32 bits.
// Those holding "=" or "," disturb the splitting into items.
const char* const VALUES[] = {
    "", "0", "1", "-1", "2", "3", "9", "10", "20", "300", "5000", "abc", "1e3", " 5", "5 ", "+3", "0x10", "007",
    "10000000", "10000001", "100001", "2147483647", "2147483648", "-2147483649", "99999999999",
    "9223372036854775807", "9223372036854775808", "-9223372036854775809", "2.0", "2.1", "3.0", "3.1", "1.0",
    "4.0", "2.1x", "=", ",", "1=2", "\xff",
};
// Values most keys take, so that many maps are taken and written.
const char* const USUAL_VALUES[] = {"0", "1", "1", "2", "9", "20", "300", "3.0"};
// The empty separator runs two items together: no_ref=1 and verbose=2 become no_ref=1verbose=2.
const char* const SEPARATORS[] = {",,", ";", "=", "", " ,"};

template <size_t N>
const char* pick(const char* const (&list)[N], Rng& rng) {
    // N comes from the array itself, so a list can grow without a count to update; the draw must
    // stay below N.
    return list[rng.below(N)];
}

// An option text of one to three items.
std::string random_text(Rng& rng) {
    std::string text;
    const uint64_t items = 1 + rng.below(3);
    for (uint64_t i = 0; i < items; ++i) {
        if (i > 0) text += rng.chance(80) ? "," : pick(SEPARATORS, rng);
        text += rng.chance(90) ? pick(KEYS, rng) : pick(VALUES, rng);
        // Leaves the item without "=", so the parser also meets bare keys.
        if (rng.chance(20)) continue;
        text += "=";
        text += rng.chance(75) ? pick(USUAL_VALUES, rng) : pick(VALUES, rng);
    }
    return text;
}

// Folds the bytes into a seed by xor and multiplication modulo 2^64, so their order matters. The
// random texts hang on the input alone, which lets a saved input repeat its case.
uint64_t hash_bytes(ByteView bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3ull;
    return hash;
}

// The values of these keys are exempt from the whole-number rule in check_taken, but not from the
// rule against empty values.
bool is_text_key(const std::string& key) { return key == "prefix" || key == "version"; }

// Takes one optional sign and then at least one digit: "+3" and "007" pass, while "-", "5 " and
// "0x10" fail. Size is not judged, so "99999999999" passes too.
bool whole_number_text(const std::string& value) {
    size_t digits = !value.empty() && (value[0] == '+' || value[0] == '-') ? 1 : 0;
    if (digits == value.size()) return false;
    for (size_t i = digits; i < value.size(); ++i)
        if (value[i] < '0' || value[i] > '9') return false;
    return true;
}

// Either list will do, because the same map is given to the writer and to the reader.
bool known_key(const std::string& key) {
    for (const char* known : CRAM_WRITE_OPTION_KEYS)
        if (key == known) return true;
    for (const char* known : CRAM_READ_OPTION_KEYS)
        if (key == known) return true;
    return false;
}

void check_taken(const std::string& text, const OptionMap& options) {
    for (const auto& [key, value] : options) {
        if (!known_key(key)) throw FuzzContractBroken{"\"" + text + "\": the unknown key \"" + key + "\" was taken"};
        if (value.empty()) throw FuzzContractBroken{"\"" + text + "\": an empty value of " + key + " was taken"};
        if (!is_text_key(key) && !whole_number_text(value))
            throw FuzzContractBroken{"\"" + text + "\": " + key + "=" + value + " was taken as a number"};
    }
}

// Writes the fixture's records with the options and reads them back with
// them; the records read back.
size_t write_and_read(const OptionMap& options, FuzzContext& context, const FastaReference& reference,
                      size_t& written) {
    const std::string fixture = context.copy_fixture(RECORDS_FIXTURE, "records.cram");
    // The index lies beside the copied file under the copy's name plus .crai.
    context.copy_fixture(std::string(RECORDS_FIXTURE) + ".crai", "records.cram.crai");
    CRAMHandle source(fixture.c_str());
    source.open("r");
    source.set_reference(&reference);
    source.read_header();
    // Only the path is wanted here; the output is later opened as this base with .cram appended.
    const std::string base = context.write("out", {});
    CramWriter writer(base, &reference, &options);
    writer.open(-1, source.get_header(), 1, -1);
    written = 0;
    size_t seen = 0;
    // seen counts the records read and written those passed on: records 0, 4, 8 and so on are
    // kept, so ten records would give three.
    for (std::unique_ptr<BamRecord> record; source.read(record) > 0;)
        if (seen++ % RECORD_STEP == 0) {
            writer.write(record.get());
            ++written;
        }
    // The writer must be closed before its output is opened below, or the reader could meet an
    // unfinished file.
    writer.close();
    source.close();

    CRAMHandle back((base + ".cram").c_str());
    back.open("r");
    back.set_cram_options(options);
    back.set_reference(&reference);
    back.read_header();
    size_t read = 0;
    for (std::unique_ptr<BamRecord> record; back.read(record) > 0;) ++read;
    back.close();
    return read;
}

// "verbose" sets the codec's log level for the whole process: the next
// texts must not run at it.
class LogLevelKept {
public:
    // Takes the level before the parser can change it; the destructor puts it back on each way out
    // of run_text, an exception included. Copying is deleted so that one object does one restore.
    LogLevelKept() : level_(hts_get_log_level()) {}
    ~LogLevelKept() { hts_set_log_level(level_); }
    LogLevelKept(const LogLevelKept&) = delete;
    LogLevelKept& operator=(const LogLevelKept&) = delete;

private:
    enum htsLogLevel level_;
};

// Parses the text, checks the map as parsed, then writes and reads records with it. The guard
// comes first so that it covers the parser as well as the codec.
void run_text(const std::string& text, FuzzContext& context, const FastaReference& reference) {
    const LogLevelKept log_level;
    OptionMap options;
    const bool taken = context.attempt([&] {
        // Refused the program's way: its message on standard error, false.
        if (!parse_cram_options(text, options)) throw std::invalid_argument("cram option parsing error");
    });
    if (!taken) return;
    check_taken(text, options);
    size_t written = 0;
    auto found = options.find("version");
    // The test is turned round for such a version: attempt returning true means that a whole write
    // and read went through, and that is the finding.
    if (found != options.end() && !cram_version_written(found->second)) {
        // Refused by the writer, with its message, before any record.
        if (context.attempt([&] { write_and_read(options, context, reference, written); }))
            throw FuzzContractBroken{"\"" + text + "\": the version " + found->second + " was written"};
        return;
    }
    // The map has been checked by now, so only the writing is skipped. A count of 20000 is still
    // written, 20001 is not.
    found = options.find("reads_per_slice");
    if (found != options.end() && cram_option_number(found->second) > MOST_READS_PER_SLICE_WRITTEN) return;
    // xz at the codec's default level and above costs seconds a case (its
    // dictionary is allocated per block), over 20 when the sanitizer shards
    // run side by side: the level is parsed like any other, and written at 1
    // beside lzma.
    found = options.find("use_lzma");
    // This replaces a level the text gave: use_lzma=1,compression_level=9 is written at level 1.
    // It has to follow check_taken, which must see the map as parsed.
    if (found != options.end() && cram_option_number(found->second) != 0) options["compression_level"] = "1";
    size_t read = 0;
    try {
        read = write_and_read(options, context, reference, written);
    } catch (const std::bad_alloc&) {
        // Running out of memory is passed on unchanged instead of being reported as a broken
        // promise. This handler must stand before the one for std::exception, its base class.
        throw;
    } catch (const std::exception& e) {
        throw FuzzContractBroken{"\"" + text + "\" was taken but its output failed: " + e.what()};
    }
    // Counts are compared, not the contents of the records.
    if (read != written)
        throw FuzzContractBroken{"\"" + text + "\": " + std::to_string(written) + " records written, " +
                                 std::to_string(read) + " read back"};
}
}  // namespace

namespace {
// The pieces are joined without separators, so they make both numbers and nonsense: "2147483647"
// and "0" overflow 32 bits together, "1" and "e" lack an exponent. 4294967297 is 2^32 + 1 and
// would pass for 1 if it were cut to 32 bits.
const char* const NUMBER_PIECES[] = {"0", "1", "7", "9", "42", "2147483647", "2147483648", "4294967297",
                                     "9223372036854775807", "9223372036854775808", "-", "+", ".", "e", "E-3",
                                     "e999", " ", "x", "inf", "nan", "0x", "\t", ","};

std::string random_number_text(Rng& rng) {
    std::string text;
    for (uint64_t i = 0, pieces = 1 + rng.below(4); i < pieces; ++i) text += pick(NUMBER_PIECES, rng);
    return text;
}

// Needed beside strtoll, which skips leading blanks and stops quietly at the first foreign
// character: it reads " 7" and "7x" as 7, and both fail here.
bool plain_integer(const std::string& text) {
    size_t at = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (at == text.size()) return false;
    for (; at < text.size(); ++at)
        if (text[at] < '0' || text[at] > '9') return false;
    return true;
}

// The message is compared whole. "Algo" and "opt" must stay the names that check_number_text
// passes to the readers.
void check_refusal(const std::string& text, const std::invalid_argument& refusal) {
    const std::string expected = "Algo: invalid opt " + text;
    if (refusal.what() != expected)
        throw FuzzContractBroken{"\"" + text + "\" refused as \"" + refusal.what() + "\""};
}

// Reads one text as an integer in four ranges and then as a real number, comparing each value
// taken with the C library's. It catches the refusals itself, without attempt, so that it can
// check their message, and therefore also keeps the accepted and refused counts.
void check_number_text(const std::string& text, FuzzContext& context) {
    const struct {
        int64_t low, high;
    } ranges[] = {{INT32_MIN, INT32_MAX}, {0, 255}, {1, 32}, {INT64_MIN, INT64_MAX}};
    for (const auto& range : ranges) {
        int64_t value = 0;
        bool taken = true;
        try {
            // Ranges that fit 32 bits go through option_int, so just the last one reaches
            // option_int64. "300" should be taken by the first and last ranges and refused by
            // 0..255 and 1..32.
            value = range.high > INT32_MAX || range.low < INT32_MIN
                        ? option_int64("Algo", "opt", text.c_str(), range.low, range.high)
                        : option_int("Algo", "opt", text.c_str(), int32_t(range.low), int32_t(range.high));
        } catch (const std::invalid_argument& refusal) {
            check_refusal(text, refusal);
            taken = false;
        }
        (taken ? context.accepted : context.refused) += 1;
        if (!taken) continue;
        // strtoll sets errno on overflow but never clears it, so an old error would be mistaken
        // for one of this text. The condition reads errno after the call: "9223372036854775808"
        // yields the largest int64_t, and ERANGE alone tells it from the real maximum.
        errno = 0;
        if (!plain_integer(text) || std::strtoll(text.c_str(), nullptr, 10) != value || errno == ERANGE)
            throw FuzzContractBroken{"\"" + text + "\" was taken as the integer " + std::to_string(value)};
        if (value < range.low || value > range.high)
            throw FuzzContractBroken{"\"" + text + "\" was taken outside its range"};
    }
    double real = 0;
    try {
        real = option_double("Algo", "opt", text.c_str(), -1e300, 1e300);
    } catch (const std::invalid_argument& refusal) {
        check_refusal(text, refusal);
        ++context.refused;
        return;
    }
    ++context.accepted;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // strtod skips leading blanks, so " 7" parses to its end as 7 and only the isspace test
    // catches it. *end catches trailing text, and the bounds catch the infinity that "1e999"
    // gives.
    if (text.empty() || *end != '\0' || parsed != real || std::isnan(real) || real < -1e300 || real > 1e300 ||
        std::isspace(static_cast<unsigned char>(text[0])))
        throw FuzzContractBroken{"\"" + text + "\" was taken as the number " + std::to_string(real)};
}
}  // namespace

void run_option_numbers_target(ByteView input, FuzzContext& context) {
    // An argument ends at its first NUL.
    std::string text(reinterpret_cast<const char*>(input.data()), input.size());
    text.resize(strnlen(text.c_str(), text.size()));
    // The seed takes in the bytes after the NUL too, so inputs with the same leading text can
    // still draw different random ones.
    Rng rng(hash_bytes(input));
    check_number_text(text, context);
    for (int i = 0; i < 8; ++i) check_number_text(random_number_text(rng), context);
}

void run_cram_options_target(ByteView input, FuzzContext& context) {
    const std::string fasta = context.copy_fixture(REFERENCE_FIXTURE, REFERENCE_FIXTURE);
    // The index is put beside the FASTA copy before FastaReference opens it.
    context.copy_fixture(std::string(REFERENCE_FIXTURE) + ".fai", std::string(REFERENCE_FIXTURE) + ".fai");
    if (fasta.empty()) throw FuzzContractBroken{std::string("the reference ") + REFERENCE_FIXTURE + " is missing"};
    FastaReference reference(fasta.c_str());
    Rng rng(hash_bytes(input));
    // Unlike the number target, this one keeps NUL bytes inside the text.
    const std::string texts[] = {std::string(input.begin(), input.end()), random_text(rng)};
    // A finding is held back so that the reference is removed from CramRef on both ways out. The
    // reference is a local object, and its address must not stay registered after this function
    // ends.
    std::exception_ptr finding;
    try {
        for (const std::string& text : texts) run_text(text, context, reference);
    } catch (...) {
        finding = std::current_exception();
    }
    CramRef::remove(&reference);
    if (finding) std::rethrow_exception(finding);
}
