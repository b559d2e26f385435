// The resources compiled into Oskerin.exe, read back from the file as the system reads them:
// the string table against the program's own table of texts, dialog template 102 against
// the template data, the icon group, the manifest and the version block.

// The template data names its style bits as windows.h does, which would turn them into
// macros: it comes first.
#include "DialogTemplate.h"
#include "MessageTable.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

// Every lookup through resource() asks for exactly this language, so a resource compiled only
// under another language counts as absent.
constexpr WORD kJapanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);
// Resource types (the RT_* values, which windows.h gives only as text pointers).
constexpr WORD kDialogType = 5;
constexpr WORD kStringType = 6;
constexpr WORD kIconGroupType = 14;
constexpr WORD kManifestType = 24;

// The executable is mapped once for the whole suite, and every test reads the same static module
// handle.
class OskerinResources : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Mapped as a data file, the program's code never runs; only its resource section is read.
        module = ::LoadLibraryExW(OSKERIN_EXE, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module, nullptr) << "cannot read " << OSKERIN_EXE_NARROW;
    }
    static void TearDownTestSuite() {
        if (module != nullptr) ::FreeLibrary(module);
        module = nullptr;
    }

    // The bytes of resource (type, id) in Japanese; empty when there is none.
    static std::string_view resource(WORD type, WORD id) {
        HRSRC found =
            ::FindResourceExW(module, MAKEINTRESOURCEW(type), MAKEINTRESOURCEW(id), kJapanese);
        // FindResourceExW matches the language exactly, so a missing Japanese version gives an
        // empty view here rather than another language's bytes.
        if (found == nullptr) return {};
        HGLOBAL loaded = ::LoadResource(module, found);
        const auto* bytes = static_cast<const char*>(::LockResource(loaded));
        // The view points into the mapped image and stays valid only until TearDownTestSuite frees
        // the module.
        return {bytes, ::SizeofResource(module, found)};
    }

    static HMODULE module;
};
HMODULE OskerinResources::module = nullptr;

// Reads a DLGTEMPLATEEX front to back.
class TemplateReader {
public:
    explicit TemplateReader(std::string_view bytes) : bytes_(bytes) {}

    // Copies sizeof(T) bytes at the read position. When the template is too short, it records one
    // failure and moves to the end, so every later read also fails and returns a zero value
    // instead of reading past the bytes.
    template <typename T>
    T read() {
        T value{};
        if (pos_ + sizeof(T) > bytes_.size()) {
            ADD_FAILURE() << "template ends early";
            pos_ = bytes_.size();
            return value;
        }
        std::memcpy(&value, bytes_.data() + pos_, sizeof(T));
        pos_ += sizeof(T);
        return value;
    }
    // Reads UTF-16 units up to the terminating zero, which is consumed but not kept.
    std::u16string readString() {
        std::u16string text;
        for (char16_t c = read<char16_t>(); c != 0 && pos_ < bytes_.size(); c = read<char16_t>()) {
            text += c;
        }
        return text;
    }
    // A name or an ordinal: ordinals come back as "#<number>".
    std::u16string readNameOrOrdinal() {
        // A first word of 0 means no name. 0xFFFF means an ordinal follows, so 0xFFFF then 0x0080
        // gives "#128". Any other word starts a string, so it is put back before reading.
        const auto first = read<std::uint16_t>();
        if (first == 0) return {};
        if (first == 0xFFFF) {
            std::u16string text = u"#";
            for (char c : std::to_string(read<std::uint16_t>())) text += static_cast<char16_t>(c);
            return text;
        }
        pos_ -= sizeof first;
        return readString();
    }
    // Rounds up to a multiple of four: position 37 becomes 40, and 40 stays 40.
    void alignToDword() { pos_ = (pos_ + 3) & ~std::size_t{3}; }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

// The predefined control classes as template ordinals: 0x80 button, 0x81 edit, 0x82 static. Static
// falls through to the final return.
std::u16string classOf(dialog::ControlKind kind) {
    switch (kind) {
    case dialog::ControlKind::Button:
        return u"#128";
    case dialog::ControlKind::Edit:
        return u"#129";
    case dialog::ControlKind::Static:
        break;
    }
    return u"#130";
}

TEST_F(OskerinResources, StringTableHoldsExactlyTheProgramsTexts) {
    // Every number below 200 is checked both ways: a text the program has must be stored, and a
    // number without one must not be.
    for (std::uint32_t number = 0; number < 200; ++number) {
        SCOPED_TRACE(number);
        const wchar_t* stored = nullptr;
        // With a buffer size of 0, LoadStringW stores a pointer to the stored text itself. That
        // text has no terminating zero, so the returned length bounds it.
        const int length = ::LoadStringW(module, number, reinterpret_cast<LPWSTR>(&stored), 0);
        const char16_t* expected = findMessageText(number);
        if (expected == nullptr) {
            EXPECT_EQ(length, 0);
            continue;
        }
        ASSERT_GT(length, 0);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(stored),
                                 static_cast<std::size_t>(length)),
                  std::u16string(expected));
        // String tables are stored in blocks of 16, block number/16 + 1; text 40 lies in block 3.
        // This checks that the block exists in Japanese, which LoadStringW alone does not show.
        EXPECT_FALSE(resource(kStringType, static_cast<WORD>(number / 16 + 1)).empty())
            << "not in Japanese";
    }
}

TEST_F(OskerinResources, DialogTemplateIsTheMainDialog) {
    const dialog::DialogTemplate& expected = dialog::mainDialogTemplate();
    const std::string_view bytes = resource(kDialogType, expected.resourceId);
    ASSERT_FALSE(bytes.empty());
    TemplateReader reader(bytes);

    // A DLGTEMPLATEEX begins with version 1 and the signature 0xFFFF, which tell it from a plain
    // DLGTEMPLATE.
    EXPECT_EQ(reader.read<std::uint16_t>(), 1);       // dlgVer
    EXPECT_EQ(reader.read<std::uint16_t>(), 0xFFFF);  // extended template
    reader.read<std::uint32_t>();                     // help id
    EXPECT_EQ(reader.read<std::uint32_t>(), expected.extendedStyle);
    EXPECT_EQ(reader.read<std::uint32_t>(), expected.style);
    const auto count = reader.read<std::uint16_t>();
    ASSERT_EQ(count, expected.controls.size());
    // The dialog's x and y are expected to be 0.
    EXPECT_EQ(reader.read<std::int16_t>(), 0);
    EXPECT_EQ(reader.read<std::int16_t>(), 0);
    EXPECT_EQ(reader.read<std::int16_t>(), expected.width);
    EXPECT_EQ(reader.read<std::int16_t>(), expected.height);
    EXPECT_EQ(reader.readNameOrOrdinal(), u"");  // no menu
    // The dialog's own class; windres writes the name in capitals, and class names are
    // compared without regard to case.
    const std::u16string className = reader.readNameOrOrdinal();
    // The final TRUE makes the ordinal comparison ignore case.
    EXPECT_EQ(::CompareStringOrdinal(reinterpret_cast<const wchar_t*>(className.c_str()), -1,
                                     reinterpret_cast<const wchar_t*>(expected.windowClass), -1,
                                     TRUE),
              CSTR_EQUAL)
        << "class " << std::string(className.begin(), className.end());
    EXPECT_EQ(reader.readString(), expected.caption);
    // The point size, weight, italic flag, charset and face are present only when the style holds
    // DS_SETFONT, so this layout relies on expected.style having it.
    EXPECT_EQ(reader.read<std::uint16_t>(), expected.fontPointSize);
    EXPECT_EQ(reader.read<std::uint16_t>(), FW_NORMAL);
    EXPECT_EQ(reader.read<std::uint8_t>(), 0);                // not italic
    EXPECT_EQ(reader.read<std::uint8_t>(), DEFAULT_CHARSET);  // 1
    EXPECT_EQ(reader.readString(), expected.fontFace);

    for (const dialog::ControlTemplate& control : expected.controls) {
        SCOPED_TRACE(control.name);
        // Each DLGITEMTEMPLATEEX starts on a four-byte boundary, after the previous item's
        // variable-length strings.
        reader.alignToDword();
        reader.read<std::uint32_t>();  // help id
        EXPECT_EQ(reader.read<std::uint32_t>(), 0u);
        // The stored style carries WS_CHILD and WS_VISIBLE in addition to the control's own bits.
        EXPECT_EQ(reader.read<std::uint32_t>(), control.style | WS_CHILD | WS_VISIBLE);
        EXPECT_EQ(reader.read<std::int16_t>(), control.rect.x);
        EXPECT_EQ(reader.read<std::int16_t>(), control.rect.y);
        EXPECT_EQ(reader.read<std::int16_t>(), control.rect.width);
        EXPECT_EQ(reader.read<std::int16_t>(), control.rect.height);
        // In the extended item the control id is 32 bits wide.
        EXPECT_EQ(static_cast<std::int32_t>(reader.read<std::uint32_t>()), control.id);
        EXPECT_EQ(reader.readNameOrOrdinal(), classOf(control.kind));
        EXPECT_EQ(reader.readNameOrOrdinal(), control.text);
        // The creation-data size word ends each item.
        EXPECT_EQ(reader.read<std::uint16_t>(), 0);  // no creation data
    }
}

TEST_F(OskerinResources, IconGroupHasTwoSixteenColourImages) {
#pragma pack(push, 2)
    // GRPICONDIRENTRY as stored. Packing to 2 keeps it at 14 bytes; natural alignment would pad it
    // to 16 and misread the second entry.
    struct GroupEntry {
        BYTE width, height, colours, reserved;
        WORD planes, bitCount;
        DWORD bytes;
        WORD id;
    };
#pragma pack(pop)
    const std::string_view group = resource(kIconGroupType, 128);
    // A 6-byte header of reserved, type and count, then the two 14-byte entries: at least 34
    // bytes.
    ASSERT_GE(group.size(), 6u + 2 * sizeof(GroupEntry));
    WORD header[3];
    std::memcpy(header, group.data(), sizeof header);
    // Type 1 is an icon group; 2 would be cursors.
    EXPECT_EQ(header[1], 1);  // icons
    ASSERT_EQ(header[2], 2);
    GroupEntry entries[2];
    std::memcpy(entries, group.data() + 6, sizeof entries);
    EXPECT_EQ(entries[0].width, 32);
    EXPECT_EQ(entries[0].height, 32);
    EXPECT_EQ(entries[1].width, 16);
    EXPECT_EQ(entries[1].height, 16);
    for (const GroupEntry& entry : entries) {
        EXPECT_EQ(entry.colours, 16);
        // 16 colours at 4 bits per pixel in both sizes.
        EXPECT_EQ(entry.bitCount, 4);
    }
}

TEST_F(OskerinResources, ManifestAsksForNoElevationAndIsDpiAware) {
    // Resource 1 is the manifest the loader applies to an executable. The checks below are plain
    // substring searches over its raw text.
    const std::string_view manifest = resource(kManifestType, 1);
    ASSERT_FALSE(manifest.empty());
    EXPECT_NE(manifest.find(R"(level="asInvoker")"), std::string_view::npos);
    EXPECT_NE(manifest.find(R"(uiAccess="false")"), std::string_view::npos);
    EXPECT_NE(manifest.find(">true</dpiAware>"), std::string_view::npos);
    // No dependency element means no side-by-side assembly is requested.
    EXPECT_EQ(manifest.find("<dependency"), std::string_view::npos);
}

TEST_F(OskerinResources, VersionBlockNamesTheProgram) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(OSKERIN_EXE, &ignored);
    ASSERT_GT(size, 0u);
    // The string serves only as byte storage for the version block.
    std::string block(size, '\0');
    ASSERT_TRUE(::GetFileVersionInfoW(OSKERIN_EXE, 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000002u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000002u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));

    WORD* translation = nullptr;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                                 reinterpret_cast<void**>(&translation), &length));
    ASSERT_GE(length, 4u);
    // 0x0411 is Japanese and 1200 is the UTF-16 code page. Written as hex they form the 041104b0
    // block name used at 402, since 1200 is 0x04b0.
    EXPECT_EQ(translation[0], 0x0411);
    EXPECT_EQ(translation[1], 1200);

    const struct {
        const wchar_t* key;
        const wchar_t* value;
    } entries[] = {
        {L"OriginalFilename", L"Oskerin.exe"}, {L"InternalName", L"Oskerin"},
        {L"ProductName", L"Oskerin"},          {L"FileVersion", L"1.0.0.2"},
        {L"ProductVersion", L"1.0.0.2"},
    };
    for (const auto& entry : entries) {
        const std::wstring path = std::wstring(L"\\StringFileInfo\\041104b0\\") + entry.key;
        wchar_t* value = nullptr;
        ASSERT_TRUE(::VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value),
                                     &length));
        // The value points into block, which outlives the loop.
        EXPECT_EQ(std::wstring(value), entry.value);
    }
}

}  // namespace
