#include "HelpdeskResponseKeys.h"

namespace helpdesk {
namespace {

class FileKey final : public KeySource {
public:
    explicit FileKey(AdminKey& key) : key_(key) { wipe(key.data(), key.size()); }
    ~FileKey() override { wipe(key_.data(), key_.size()); }

    bool describe(std::string_view where, std::string* error) {
        auto zeros = encipher(Block{}, error);
        if (!zeros) return false;
        identifier_ = std::string(where) + " kcv=" + checkValueText(*zeros);
        return true;
    }

    std::optional<Block> encipher(const Block& block, std::string* error) override {
        auto result = computeResponse(key_, block);
        if (!result && error != nullptr) *error = "the cipher library failed";
        return result;
    }

    const std::string& identifier() const override { return identifier_; }

private:
    AdminKey key_;
    std::string identifier_;
};

}  // namespace

std::unique_ptr<KeySource> makeFileKey(AdminKey& key, std::string_view where, std::string* error) {
    auto source = std::make_unique<FileKey>(key);
    if (!source->describe(where, error)) return nullptr;
    return source;
}

}  // namespace helpdesk
