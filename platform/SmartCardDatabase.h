#pragma once
// Read-only access to the smart card database in the registry's terms: a root key whose
// subkeys are the registered card types (named by the card name), each holding named values
// ("80000001", "ATR", "ATRMask") whose bytes are read as they are stored.
//
// Windows: HKLM\SOFTWARE\Microsoft\Cryptography\Calais\SmartCards, read with the registry's
// UTF-16 calls whatever the ANSI code page, so that a name the code page cannot spell is found
// all the same; a card type's name is handed over here in UTF-8. Linux: a directory tree
// (one directory per card type, one file per value holding exactly the value's bytes) under
// the configured root, a card type's name being its directory's name as it is stored; card
// types are walked in byte-wise sorted order of their names.
// Only directories (or links to them) in the root are card types; any other entry there is
// passed over, as a registry value is never a subkey. Only regular files are values.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// On Linux every operation but close() may throw std::bad_alloc.
class SmartCardDbKey {
public:
    SmartCardDbKey() = default;
    SmartCardDbKey(const SmartCardDbKey&) = delete;
    SmartCardDbKey& operator=(const SmartCardDbKey&) = delete;
    virtual ~SmartCardDbKey();

    // Opens the database root for reading; `root` is the configured root unless a test names
    // another. False when it cannot be opened.
    bool openRoot(const char* root = nullptr);
    // Opens the card type `name` below the open root `parent`. False when it cannot be opened.
    bool openCardType(const SmartCardDbKey& parent, const char* name);
    // Copies the name of the card type at `index` (with its NUL, in the form described above)
    // into `name`, which holds `capacity` bytes. False at the end of the list, on failure, or
    // when it does not fit.
    bool enumCardType(std::uint32_t index, char* name, std::uint32_t capacity) const;
    // Reads the value `valueName` into `data`, which holds `*size` bytes; on success `*size`
    // is the value's length. False when it cannot be read or is larger than `*size`. Never
    // waits on the value (a FIFO or a device there is a value that cannot be read).
    bool queryValue(const char* valueName, std::uint8_t* data, std::uint32_t* size) const;
    // Reads the text value `valueName` (a card module's file name) into `text`, which holds
    // `capacity` bytes, NUL-terminated and in the form of the names above. False when it
    // cannot be read or does not fit.
    bool queryText(const char* valueName, char* text, std::uint32_t capacity) const;
    void close();

private:
#if defined(_WIN32)
    void* hkey_ = nullptr;
#else
    std::string path_;                     // empty while closed
    std::vector<std::string> cardTypes_;   // sorted snapshot of the root's entries
#endif
};

// The card type name `name` (as enumCardType gives it) in UTF-16: on Windows from UTF-8, on
// Linux from the locale's 8-bit encoding (TextConversion.h). False when it is not valid text
// there.
bool cardTypeNameToWide(const char* name, std::u16string& out);

}  // namespace platform
