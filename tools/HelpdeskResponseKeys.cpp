/*
 * Keeps the administrator key in this process behind the KeySource interface. makeFileKey takes
 * the key into a FileKey, which enciphers with computeResponse. describe then records where the
 * key came from and its check value, the encipherment of an all-zero block. A source is handed out
 * only when that first encipherment succeeded.
 */
#include "HelpdeskResponseKeys.h"

namespace helpdesk {
namespace {

class FileKey final : public KeySource {
public:
    // key_ gets its own copy and the caller's buffer is wiped at once, so from here on only this
    // object holds the key; the destructor wipes that copy too.
    explicit FileKey(AdminKey& key) : key_(key) { wipe(key.data(), key.size()); }
    ~FileKey() override { wipe(key_.data(), key_.size()); }

    bool describe(const std::string& keyFile, std::string* error) {
        // Enciphering a zero block both proves the cipher works with this key and yields the check
        // value; on failure the message is the one encipher set.
        auto zeros = encipher(Block{}, error);
        if (!zeros) return false;
        KeyDescription description;
        if (keyFile == "-") {
            description.place = {{"key", "stdin"}};
        } else {
            description.place = {{"key-file", keyFile}};
        }
        description.checkValue = checkValueText(*zeros);
        describeAs(std::move(description));
        return true;
    }

    std::optional<Block> encipher(const Block& block, std::string* error) override {
        auto result = computeResponse(key_, block);
        // error may be null; the message is written only when there is somewhere to put it.
        if (!result && error != nullptr) *error = "the cipher library failed";
        return result;
    }

private:
    AdminKey key_;
};

}  // namespace

std::string identifierText(const KeyDescription& description) {
    std::string text;
    // Names go in as they are and values through logSafe, each pair followed by one space. For
    // example, {("key-file", "/a b")} with check value 8CA64D gives "key-file=/a%20b kcv=8CA64D".
    for (const auto& [name, value] : description.place) text += name + "=" + logSafe(value) + " ";
    return text + "kcv=" + description.checkValue;
}

std::unique_ptr<KeySource> makeFileKey(AdminKey& key, const std::string& keyFile, std::string* error) {
    auto source = std::make_unique<FileKey>(key);
    // Returning null destroys the FileKey here, which wipes its copy of the key.
    if (!source->describe(keyFile, error)) return nullptr;
    return source;
}

}  // namespace helpdesk
