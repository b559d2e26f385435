#pragma once
// Where the help desk's administrator key lives. The response is the key's triple-DES
// encipherment of the challenge, computed either by a PKCS#11 token that holds the key (it
// never leaves the token) or, for test set-ups, from a key file read into this process.

#include "HelpdeskResponse.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace helpdesk {

// Where a key is and its check value, field by field, as the text came: ("token", label)
// and ("object", name) for a key in a token, ("key-file", path) or ("key", "stdin") for a
// key read into this process. Holds no key material beyond the customary check value.
struct KeyDescription {
    std::vector<std::pair<std::string, std::string>> place;
    std::string checkValue;  // 6 upper-case hexadecimal digits
};

// The description as one text for a log line, each value made log-safe:
// "token=helpdesk object=admin-key kcv=8CA64D".
std::string identifierText(const KeyDescription& description);

class KeySource {
public:
    virtual ~KeySource() = default;
    // 3DES-ECB of one block with the key; nothing (and a message) when that fails.
    virtual std::optional<Block> encipher(const Block& block, std::string* error) = 0;
    // The key's public description for the audit records.
    const KeyDescription& description() const { return description_; }
    // identifierText(description()).
    const std::string& identifier() const { return identifier_; }

protected:
    void describeAs(KeyDescription description) {
        description_ = std::move(description);
        identifier_ = identifierText(description_);
    }

private:
    KeyDescription description_;
    std::string identifier_;
};

// The key held in this process, read from `keyFile` ("-": standard input); wiped when it
// goes.
std::unique_ptr<KeySource> makeFileKey(AdminKey& key, const std::string& keyFile, std::string* error);

// Asks the person for the token's PIN (the prompt names the token). Fills `pin`; false
// when there is nobody to ask or the question failed, with a message.
class SecretText;
using PinQuestion = std::function<bool(std::string_view prompt, SecretText& pin, std::string* error)>;

// The key a PKCS#11 URI (RFC 7512) names, in a token, e.g.
//   pkcs11:token=helpdesk;object=admin-key;type=secret-key?module-path=/usr/lib/softhsm/libsofthsm2.so&pin-source=file:/path
// The module is loaded from module-path, or chosen among p11-kit's configured modules when
// the URI names none. The token PIN comes from the pin-source file (checked like a key file)
// or from `ask`. Gives nothing and a message for: a bad URI, a module that cannot be loaded,
// no matching token, a wrong or locked PIN, a key that is missing or not a triple-DES
// secret key that may encipher.
std::unique_ptr<KeySource> openTokenKey(const std::string& uri, const PinQuestion& ask,
                                        std::string* error);

// What the token's PIN flags say about the tries left, for the message after a wrong PIN:
// "" when the token says nothing.
std::string pinTriesNote(unsigned long tokenFlags);

}  // namespace helpdesk
