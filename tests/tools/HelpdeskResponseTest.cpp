// The response computation against published triple-DES answers, the reading of keys and
// challenges as people type them, and the handling of the key's text: refused keys leave no
// part behind, key files must be private.

#include "HelpdeskResponse.h"
#include "HelpdeskResponseAudit.h"
#include "HelpdeskResponseJournal.h"
#include "HelpdeskResponseKeys.h"
#include "HelpdeskResponseSecrets.h"

#include <p11-kit/pkcs11.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Forty-eight hexadecimal digits, in three sixteen-digit parts of eight bytes each; the whitespace
// test splits the key back into these same three parts.
constexpr char kKey[] = "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123";

// Runs the same chain as the tool: parse the key, parse the challenge, compute, then group the
// result in fours. A parse failure gives "refused" and a failed computation gives "failed", so
// each expectation shows where the chain stopped. Neither word can equal a grouped answer.
std::string responseText(const std::string& key, const std::string& challenge) {
    const auto k = helpdesk::parseAdminKey(key);
    const auto c = helpdesk::parseChallenge(challenge);
    if (!k || !c) return "refused";
    const auto r = helpdesk::computeResponse(*k, *c);
    return r ? helpdesk::formatGrouped(*r) : "failed";
}

// Each case enciphers one eight-byte block, written as sixteen digits, under the key, and expects
// the result grouped as the dialog shows it: four digits per group.
TEST(HelpdeskResponse, MatchesPublishedTripleDesAnswers) {
    struct Case {
        const char* key;
        const char* block;
        const char* enciphered;
    } cases[] = {
        // NIST SP 800-67 example, three independent keys.
        {kKey, "5468652071756663", "A826 FD8C E53B 855F"},
        {kKey, "6B2062726F776E20", "CCE2 1C81 1225 6FE6"},
        {kKey, "666F78206A756D70", "68D5 C05D D9B6 B900"},
        // Three equal keys make single DES: the classic textbook example.
        {"133457799BBCDFF1133457799BBCDFF1133457799BBCDFF1", "0123456789ABCDEF", "85E8 1354 0F0A B405"},
    };
    // The block goes into the failure message, so a mismatch names the case that broke.
    for (const Case& c : cases) EXPECT_EQ(responseText(c.key, c.block), c.enciphered) << c.block;
}

TEST(HelpdeskResponse, ReadsTextAsTheDialogShowsIt) {
    // The first part is in lower case, and a space, a tab and a closing CR LF surround the parts;
    // all of it must be read as the same key as kKey.
    const char key[] = "0123456789abcdef 23456789ABCDEF01\t456789ABCDEF0123\r\n";
    EXPECT_EQ(responseText(key, "5468 6520 7175 6663"), "A826 FD8C E53B 855F");
    // Leading and trailing spaces and two groups of eight digits are read like the grouping in
    // fours.
    EXPECT_EQ(responseText(key, " 54686520 71756663 "), "A826 FD8C E53B 855F");
    // What a chat window's copy brings counts as typed, as in the dialog's response field;
    // anything else is refused.
    EXPECT_EQ(responseText(key, "54686520\t71756663\r\n"), "A826 FD8C E53B 855F");
    // A hyphen is not among the separators taken, so the dashed grouping is refused rather than
    // read.
    EXPECT_EQ(responseText(key, "5468-6520-7175-6663"), "refused");
}

// parseHexInto writes into an AdminKey the caller owns, and every refusal must leave that area all
// zero, even when the bad character comes after digits that were already decoded. Positions in the
// messages count from 1: a bad character at index 40 is reported as character 41.
TEST(HelpdeskResponse, RefusedTextLeavesNothingInTheCallersArea) {
    const std::string key = kKey;
    struct Case {
        std::string text;
        const char* reason;
    } cases[] = {
        {key.substr(0, 46), "expected 48 hexadecimal digits, got 46"},
        {key + "00", "expected 48 hexadecimal digits, got 50"},
        {key.substr(0, 47), "expected 48 hexadecimal digits, got 47"},
        {"", "expected 48 hexadecimal digits, got 0"},
        // A bad character late in the text: the digits before it were already stored.
        {key.substr(0, 40) + "G" + key.substr(41), "character 41 is not a hexadecimal digit"},
        {key.substr(0, 12) + "-" + key.substr(12), "character 13 is not a hexadecimal digit"},
        {"\xEF\xBC\x90" + key.substr(1), "character 1 is not a hexadecimal digit"},
    };
    for (const Case& c : cases) {
        helpdesk::AdminKey area;
        // Filling with 0xA5 first means a refusal that leaves the area untouched fails the
        // all-zero check, so passing proves the area was wiped.
        area.fill(0xA5);
        std::string error;
        EXPECT_FALSE(helpdesk::parseHexInto(c.text, area, &error)) << c.text;
        EXPECT_EQ(error, c.reason) << c.text;
        EXPECT_TRUE(std::all_of(area.begin(), area.end(), [](auto b) { return b == 0; }))
            << "key bytes left after refusing " << c.text;
    }
    // The messages of the tool's own parsers never quote a key's characters.
    std::string error;
    // The message may give a position but not the character: the leading Z must not appear in it.
    EXPECT_FALSE(helpdesk::parseAdminKey("Z" + key.substr(1), &error));
    EXPECT_EQ(error.find('Z'), std::string::npos) << error;
    // Eighteen digits are one byte more than a challenge block holds, so the challenge is refused.
    EXPECT_FALSE(helpdesk::parseChallenge("0123456789ABCDEF01"));
}

// terminalSafe must keep printable text, including non-ASCII, as it is. It must write as a visible
// escape everything that could move the cursor, change the terminal, or reorder or hide what is
// shown.
TEST(HelpdeskResponse, TextForTheTerminalCarriesNoControlCharacters) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        {"plain label", "helpdesk 01", "helpdesk 01"},
        {"Japanese stays", "ヘルプデスク鍵", "ヘルプデスク鍵"},
        {"escape sequence (colour, title)", "\x1b[31mred\x1b]0;owned\x07", "\\x1B[31mred\\x1B]0;owned\\x07"},
        {"line ends and tab", "a\r\nb\tc", "a\\x0D\\x0Ab\\x09c"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7F"},
        {"C1 CSI in UTF-8", "\xc2\x9b" "2J", "\\u009B2J"},
        {"first character after C1", "\xc2\xa0", "\xc2\xa0"},
        {"lone C1 byte", "\x9b" "2J", "\\x9B2J"},
        {"cut-off sequence", "\xe3\x81", "\\xE3\\x81"},
        {"overlong NUL", "\xc0\x80", "\\xC0\\x80"},
        {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"backslash stays readable and unambiguous", "a\\x1B", "a\\\\x1B"},
        // Characters that reorder or hide what is shown.
        {"right-to-left override", "key\u202Etxt.exe", "key\\u202Etxt.exe"},
        {"bidirectional embeddings and pop", "\u202A\u202B\u202C\u202D", "\\u202A\\u202B\\u202C\\u202D"},
        {"bidirectional isolates", "a\u2066b\u2067c\u2068d\u2069", "a\\u2066b\\u2067c\\u2068d\\u2069"},
        {"zero-width space, joiners, marks", "a\u200Bb\u200Cc\u200Dd\u200Ee\u200F",
         "a\\u200Bb\\u200Cc\\u200Dd\\u200Ee\\u200F"},
        {"line and paragraph separators", "a\u2028b\u2029", "a\\u2028b\\u2029"},
        {"byte order mark", "\uFEFFlabel", "\\uFEFFlabel"},
        {"other format characters", "\u00AD\u061C\u2060\u2064\uFFF9", "\\u00AD\\u061C\\u2060\\u2064\\uFFF9"},
        {"tag characters beyond U+FFFF", "a\U000E0041\U000E007F", "a\\U000E0041\\U000E007F"},
        {"neighbours of the format characters stay", "\u2010\u2030\u2070\uFEFE\u00AE", "\u2010\u2030\u2070\uFEFE\u00AE"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(helpdesk::terminalSafe(c.in), c.out) << c.what;
}

// Unlike the key parser, parseHex quotes the offending character. A byte count of 0 sets no fixed
// length.
TEST(HelpdeskResponse, GeneralHexParserStillExplainsItsRefusals) {
    struct Case {
        const char* text;
        std::size_t bytes;
        const char* reason;
    } cases[] = {
        {"5468652071756G63", 8, "'G' is not a hexadecimal digit"},
        {"546865207175666", 8, "odd number of hexadecimal digits"},
        {"54686520717566", 8, "expected 16 hexadecimal digits, got 14"},
        {"0123-4567", 0, "'-' is not a hexadecimal digit"},
    };
    for (const Case& c : cases) {
        std::string error;
        // An odd digit count is reported before a length mismatch: fifteen digits give the
        // odd-count message, fourteen give the length message.
        EXPECT_FALSE(helpdesk::parseHex(c.text, c.bytes, &error)) << c.text;
        EXPECT_EQ(error, c.reason) << c.text;
    }
    // Spaces between byte pairs are skipped: four pairs give four bytes when no fixed count is
    // requested.
    EXPECT_EQ(helpdesk::parseHex("00 A4 04 00", 0)->size(), 4u);
}

// A private directory of files with chosen modes for the key file checks.
class KeyFileTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in the array itself and creates the directory for its owner
    // only, so the array then holds the new path. A failure stops the test before dir_ is used.
    void SetUp() override {
        char pattern[] = "/tmp/helpdesk-keyfile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // Removes the directory and everything made in it, the links and the fifo included.
    void TearDown() override { fs::remove_all(dir_); }

    // Writes the text and then sets the mode explicitly, so the mode under test does not depend on
    // the umask; the path is returned for the cases.
    std::string file(const std::string& name, const std::string& text, mode_t mode) {
        const std::string path = dir_ / name;
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
        return path;
    }

    fs::path dir_;
};

TEST_F(KeyFileTest, OnlyTheOwnersPrivateRegularFileIsRead) {
    const std::string good = std::string(kKey) + "\n";
    const auto privateFile = file("private", good, 0600);
    const auto readOnly = file("read-only", good, 0400);
    const auto groupReadable = file("group", good, 0640);
    const auto worldReadable = file("world", good, 0644);
    const auto groupWritable = file("group-write", good, 0620);
    // A link to the private file is accepted and a link to the world-readable one is refused, so
    // the checks apply to the file the link reaches, not to the link itself.
    fs::create_symlink(privateFile, dir_ / "link-to-private");
    fs::create_symlink(worldReadable, dir_ / "link-to-world");
    mkfifo((dir_ / "fifo").c_str(), 0600);
    fs::create_directory(dir_ / "directory");
    // With owner-only permissions, the directory's refusal rests on its type and not on its mode.
    fs::permissions(dir_ / "directory", fs::perms::owner_all);

    struct Case {
        std::string path;
        const char* refusal;  // part of the message, or null when the key is read
    } cases[] = {
        {privateFile, nullptr},
        {readOnly, nullptr},
        {dir_ / "link-to-private", nullptr},  // the file reached is what counts
        {groupReadable, "is open to other users (mode 0640); it must be readable by its owner only: chmod 600 "},
        {worldReadable, "(mode 0644)"},
        {groupWritable, "(mode 0620)"},
        {dir_ / "link-to-world", "(mode 0644)"},
        {dir_ / "fifo", "is not a regular file"},
        {dir_ / "directory", "is not a regular file"},
        {dir_ / "missing", "cannot open the key file"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto key = helpdesk::readAdminKey(c.path, &error);
        if (c.refusal == nullptr) {
            ASSERT_TRUE(key) << c.path << ": " << error;
            EXPECT_EQ(helpdesk::toHex(key->data(), key->size()), kKey);
        } else {
            EXPECT_FALSE(key) << c.path;
            // Each refusal message must hold its expected part and also the path, so the operator
            // sees which file to fix.
            EXPECT_NE(error.find(c.refusal), std::string::npos) << c.path << ": " << error;
            EXPECT_NE(error.find(c.path), std::string::npos) << error;
        }
    }
}

TEST_F(KeyFileTest, AnotherUsersFileIsRefused) {
    // Handing the file to another owner with chown needs root; without root the test is skipped
    // rather than failed.
    if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    const auto path = file("theirs", kKey, 0600);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    std::string error;
    EXPECT_FALSE(helpdesk::readAdminKey(path, &error));
    EXPECT_NE(error.find("belongs to another user (uid 65534)"), std::string::npos) << error;
}

// A key file whose text is not a valid key is refused with a reason that never echoes the file's
// text: the word password from the second case must not appear in any message. Text longer than
// the fixed reading area gives a read error instead of a digit count.
TEST_F(KeyFileTest, BadKeyTextIsNamedWithoutQuotingIt) {
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {std::string(kKey).substr(2), "the administrator key is not valid: expected 48 hexadecimal digits, got 46"},
        {"secret-password", "the administrator key is not valid: character 1 is not a hexadecimal digit"},
        {std::string(8000, '0'), "cannot read the key file"},  // more than the fixed area holds
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(helpdesk::readAdminKey(file("bad", c.text, 0600), &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.find("password"), std::string::npos) << error;
    }
}

// readSecret reads into a SecretText. With its last argument true it stops after the first line
// end; otherwise it reads to the end of input.
TEST(SecretReading, ReadsAllOrOneLineAndRefusesWhatDoesNotFit) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const std::string input = "1234\nnext line\n";
    ASSERT_EQ(write(pipeEnds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    helpdesk::SecretText text;
    // The write end is still open here, so a read to the end of input could not finish; this read
    // must stop after the newline of the first line.
    ASSERT_TRUE(helpdesk::readSecret(pipeEnds[0], text, nullptr, true));
    EXPECT_EQ(text.view(), "1234\n");
    // withoutLineEnd drops the newline that view keeps.
    EXPECT_EQ(text.withoutLineEnd(), "1234");
    // Closing the write end lets the second read, which takes everything, see the end of input.
    close(pipeEnds[1]);
    ASSERT_TRUE(helpdesk::readSecret(pipeEnds[0], text, nullptr));
    EXPECT_EQ(text.view(), "next line\n");  // the first read left the rest unread
    close(pipeEnds[0]);

    // Exactly the area's size fits; one byte more is refused and nothing is kept.
    for (const std::size_t size : {helpdesk::SecretText::kCapacity, helpdesk::SecretText::kCapacity + 1}) {
        // Each size gets a fresh pipe, and the write end is closed before reading, so the reader
        // meets the end of input right after the data.
        ASSERT_EQ(pipe(pipeEnds), 0);
        const std::string big(size, '7');
        ASSERT_EQ(write(pipeEnds[1], big.data(), big.size()), static_cast<ssize_t>(big.size()));
        close(pipeEnds[1]);
        std::string error;
        const bool ok = helpdesk::readSecret(pipeEnds[0], text, &error);
        close(pipeEnds[0]);
        // kCapacity bytes are accepted. One more byte is refused, and the text is then left empty
        // rather than holding the first kCapacity bytes.
        EXPECT_EQ(ok, size == helpdesk::SecretText::kCapacity) << size;
        EXPECT_EQ(text.view().size(), ok ? size : 0u);
        if (!ok) {
            EXPECT_EQ(error, "longer than 1024 bytes");
        }
    }
}

// SoftHSM2 never locks its PIN, so the stronger flags are only seen here.
TEST(TokenPin, TriesLeftAreTakenFromTheStrongestFlag) {
    // pinTriesNote reports only the strongest user-PIN flag that is set: locked beats final try,
    // which beats count low. The security officer's flags give no note.
    struct Case {
        unsigned long flags;
        const char* note;
    } cases[] = {
        {0, ""},
        {CKF_USER_PIN_COUNT_LOW, "; few tries are left before the token locks its PIN"},
        {CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY, "; one try is left before the token locks its PIN"},
        {CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED, "; the token has now locked its PIN"},
        {CKF_SO_PIN_LOCKED | CKF_SO_PIN_COUNT_LOW, ""},  // the officer's PIN is not the user's
    };
    for (const Case& c : cases) EXPECT_EQ(helpdesk::pinTriesNote(c.flags), c.note) << c.flags;
}

TEST(AuditRecord, LineAndJournalFieldsSayTheSame) {
    const helpdesk::Block challenge = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    // A key is described by name and value pairs plus its check value. The token's object name
    // holds a newline, which each output must carry in its own way.
    const helpdesk::KeyDescription token{{{"token", "help desk"}, {"object", "admin\nkey"}}, "8CA64D"};
    const helpdesk::KeyDescription file{{{"key-file", "/keys/admin.hex"}}, "0A1B2C"};
    helpdesk::AuditRecord record;
    // 86400 + 3600 + 60 + 1 = 90061 seconds after the epoch, that is one day, one hour, one minute
    // and one second: 1970-01-02T01:01:01Z.
    record.when = 86400 + 3600 + 60 + 1;
    record.account = "alice";
    record.uid = 1001;
    record.challenge = challenge;

    // In the audit line a space becomes %20 and the newline becomes %0A, while the journal fields
    // further down carry the same values as they are.
    record.key = &token;
    // Text from the token is log-safe in the line, as it came in the journal's own fields.
    EXPECT_EQ(helpdesk::auditLine(record), "1970-01-02T01:01:01Z operator=alice challenge=0123456789ABCDEF "
                                           "token=help%20desk object=admin%0Akey kcv=8CA64D\n");
    auto fields = helpdesk::journalFields(record);
    ASSERT_GE(fields.size(), 2u);
    // Only the prefix of MESSAGE_ID is checked. The field is then removed so the remaining fields
    // can be compared whole and in order.
    EXPECT_TRUE(fields[1].starts_with("MESSAGE_ID=")) << fields[1];
    fields.erase(fields.begin() + 1);
    EXPECT_EQ(fields, (std::vector<std::string>{
                          "MESSAGE=1970-01-02T01:01:01Z operator=alice challenge=0123456789ABCDEF "
                          "token=help%20desk object=admin%0Akey kcv=8CA64D",
                          "PRIORITY=5", "SYSLOG_IDENTIFIER=helpdesk-response",
                          "HELPDESK_TIME=1970-01-02T01:01:01Z", "HELPDESK_OPERATOR=alice",
                          "HELPDESK_OPERATOR_UID=1001", "HELPDESK_CHALLENGE=0123456789ABCDEF",
                          "HELPDESK_TOKEN=help desk", "HELPDESK_OBJECT=admin\nkey", "HELPDESK_KCV=8CA64D"}));

    // A key file's description has one pair, so the last two fields are the key file's path
    // followed by the check value.
    record.key = &file;
    fields = helpdesk::journalFields(record);
    EXPECT_EQ(fields[fields.size() - 2], "HELPDESK_KEY_FILE=/keys/admin.hex");
    EXPECT_EQ(fields.back(), "HELPDESK_KCV=0A1B2C");
}

}  // namespace
