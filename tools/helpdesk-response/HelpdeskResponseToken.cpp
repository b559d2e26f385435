// The administrator key in a PKCS#11 token: the response is computed inside the token with
// CKM_DES3_ECB; this process holds only handles. The URI is parsed, and the module loaded,
// by p11-kit.

#include "HelpdeskResponseKeys.h"
#include "HelpdeskResponseSecrets.h"
#include "MemoryWipe.h"

#include <p11-kit/p11-kit.h>
#include <p11-kit/pkcs11.h>
#include <p11-kit/uri.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace helpdesk {
namespace {

// Turns a PKCS#11 return value into p11-kit's text plus its code in hex, padded to eight digits:
// rv 0xA0 gives the text followed by " (0x000000A0)". A null text becomes "unknown error".
std::string rvText(CK_RV rv) {
    char code[32];
    std::snprintf(code, sizeof code, " (0x%08lX)", static_cast<unsigned long>(rv));
    const char* text = p11_kit_strerror(rv);
    return std::string(text != nullptr ? text : "unknown error") + code;
}

// The space-padded text fields of PKCS#11 structures, without the padding.
std::string paddedText(const unsigned char* text, std::size_t size) {
    while (size > 0 && text[size - 1] == ' ') --size;
    // Only trailing spaces are cut. A 32-byte label "Desk key" followed by 24 spaces gives "Desk
    // key", an all-blank label gives "", and leading or inner blanks stay.
    return std::string(reinterpret_cast<const char*>(text), size);
}

// Deleter, so that a parsed URI is freed by p11-kit on every return path of TokenKey::open.
struct UriFree {
    void operator()(P11KitUri* uri) const { p11_kit_uri_free(uri); }
};
using Uri = std::unique_ptr<P11KitUri, UriFree>;

// The PKCS#11 modules this key may be in: one loaded from a path, or p11-kit's configured
// ones. Finalizes and unloads what it set up, in reverse order.
class Modules {
public:
    Modules() = default;
    Modules(const Modules&) = delete;
    Modules& operator=(const Modules&) = delete;
    // Undoes the set-up in reverse. The configured modules are finalized and released together.
    // The single module is finalized only if its initialize succeeded, and released whenever it
    // was loaded.
    ~Modules() {
        if (kitModules_ != nullptr) p11_kit_modules_finalize_and_release(kitModules_);
        if (initialized_) p11_kit_module_finalize(single_);
        if (single_ != nullptr) p11_kit_module_release(single_);
    }

    // module-path: an absolute path, or the bare file name of a module in p11-kit's module
    // directory, where p11-kit's loader looks for it. Anything else (./x.so, lib/x.so) would
    // be found from the working directory, or outside the module directory: refused.
    bool loadPath(const std::string& path, std::string* error) {
        const std::string shown = terminalSafe(path);
        // Accepted: "/usr/lib/x.so" (absolute) and "x.so" (no slash at all). Refused: "", and
        // "./x.so" or "lib/x.so", which hold a slash but do not start with one.
        if (path.empty() || (path.front() != '/' && path.find('/') != std::string::npos)) {
            setError(error, "module-path in the key URI must be an absolute path or the file name "
                            "of a module in " HELPDESK_P11_MODULE_DIR "; \"" + shown +
                            "\" is neither, and a library is never loaded from the working "
                            "directory");
            return false;
        }
        // A null result here leaves single_ null and initialized_ false, so the destructor neither
        // finalizes nor releases it.
        single_ = p11_kit_module_load(path.c_str(), 0);
        if (single_ == nullptr) {
            const char* reason = p11_kit_message();
            setError(error, "cannot load the PKCS#11 module " + shown + ": " +
                                terminalSafe(reason != nullptr ? reason : "unknown error"));
            return false;
        }
        // If initialize fails, single_ is already set, and the destructor releases it without
        // finalizing it.
        const CK_RV rv = p11_kit_module_initialize(single_);
        if (rv != CKR_OK) {
            setError(error, "the PKCS#11 module " + shown + " failed to start: " + rvText(rv));
            return false;
        }
        initialized_ = true;
        // candidates_ then holds just this one module. open calls either this or loadConfigured,
        // never both.
        candidates_.push_back(single_);
        return true;
    }

    bool loadConfigured(P11KitUri* uri, std::string* error) {
        // All of p11-kit's configured modules are loaded and initialized together. The list is
        // null-terminated and is released as a whole in the destructor, whether a module matched
        // or not.
        kitModules_ = p11_kit_modules_load_and_initialize(0);
        if (kitModules_ == nullptr) {
            setError(error, "p11-kit could not load its configured PKCS#11 modules");
            return false;
        }
        // A module is kept only when its C_GetInfo answers and its info matches the URI's library
        // attributes. When the URI names a module, p11-kit's name for it must also be the same
        // string. The name string p11-kit returns is the caller's to free.
        const char* wantedName = p11_kit_uri_get_module_name(uri);
        for (CK_FUNCTION_LIST** module = kitModules_; *module != nullptr; ++module) {
            CK_INFO info{};
            if ((*module)->C_GetInfo(&info) != CKR_OK) continue;
            if (!p11_kit_uri_match_module_info(uri, &info)) continue;
            if (wantedName != nullptr) {
                char* name = p11_kit_module_get_name(*module);
                const bool same = name != nullptr && std::strcmp(name, wantedName) == 0;
                std::free(name);
                if (!same) continue;
            }
            candidates_.push_back(*module);
        }
        // Several modules may be kept; findToken then looks at the tokens of all of them.
        if (candidates_.empty()) {
            setError(error, "no PKCS#11 module that p11-kit knows matches the URI; give "
                            "module-path=/path/to/module.so in the URI");
            return false;
        }
        return true;
    }

    // The pointers stay owned by this object and are valid only while it lives, which is why
    // TokenKey declares modules_ before the handles that use them.
    const std::vector<CK_FUNCTION_LIST_PTR>& candidates() const { return candidates_; }

private:
    CK_FUNCTION_LIST_PTR single_ = nullptr;
    bool initialized_ = false;
    CK_FUNCTION_LIST** kitModules_ = nullptr;
    std::vector<CK_FUNCTION_LIST_PTR> candidates_;
};

// The pin-source value as a file name: "file:/path", "file:///path" or "/path".
std::optional<std::string> pinSourcePath(std::string_view source) {
    if (source.starts_with("file://")) source.remove_prefix(7);
    else if (source.starts_with("file:")) source.remove_prefix(5);
    if (!source.starts_with("/")) return std::nullopt;
    return std::string(source);
}

// open() fills this in order: URI checks, modules, token, session and login, key, description.
// encipher() relies on the functions_, session_ and key_ that those steps set.
class TokenKey final : public KeySource {
public:
    // session_ is invalid unless C_OpenSession succeeded. C_Logout is sent only for a login this
    // object made itself.
    ~TokenKey() override {
        if (session_ != CK_INVALID_HANDLE) {
            if (loggedIn_) functions_->C_Logout(session_);
            functions_->C_CloseSession(session_);
        }
        // modules_ goes after this: finalized and unloaded last.
    }

    bool open(const std::string& text, const PinQuestion& ask, std::string* error) {
        Uri uri(p11_kit_uri_new());
        if (!uri) {
            setError(error, "out of memory");
            return false;
        }
        // P11_KIT_URI_FOR_ANY accepts module, token and object attributes in one URI.
        const int parsed = p11_kit_uri_parse(text.c_str(), P11_KIT_URI_FOR_ANY, uri.get());
        if (parsed != P11_KIT_URI_OK) {
            setError(error, std::string("the key URI is not valid: ") + p11_kit_uri_message(parsed));
            return false;
        }
        // Unknown attributes are refused rather than ignored, since an ignored one would not
        // narrow the match.
        if (p11_kit_uri_any_unrecognized(uri.get())) {
            setError(error, "the key URI has attributes this tool does not know");
            return false;
        }
        // A PIN written into the URI would stand on the command line for every user to read.
        if (p11_kit_uri_get_pin_value(uri.get()) != nullptr) {
            setError(error, "the key URI holds the token PIN (pin-value), which would be readable "
                            "by every user; give pin-source=file:/path (a file only you can read) "
                            "or leave it out to be asked");
            return false;
        }
        // Refuses a URI whose type= is other than secret-key before any module is loaded.
        if (!checkObjectClass(uri.get(), error)) return false;

        const char* modulePath = p11_kit_uri_get_module_path(uri.get());
        // A module-path in the URI takes precedence; without it, p11-kit's configured modules are
        // searched.
        if (modulePath != nullptr ? !modules_.loadPath(modulePath, error)
                                  : !modules_.loadConfigured(uri.get(), error)) {
            return false;
        }
        if (!findToken(uri.get(), error)) return false;
        if (!logIn(uri.get(), ask, error)) return false;
        if (!findKey(uri.get(), error)) return false;
        return describe(error);
    }

    std::optional<Block> encipher(const Block& block, std::string* error) override {
        // ECB takes no parameter: one block in, one block out, computed in the token with key_.
        CK_MECHANISM mechanism{CKM_DES3_ECB, nullptr, 0};
        CK_RV rv = functions_->C_EncryptInit(session_, &mechanism, key_);
        // out is made before the calls, so that a failure in either step reaches the same
        // wipe-and-fail branch. C_Encrypt is skipped when C_EncryptInit failed.
        std::optional<Block> out(std::in_place);
        CK_ULONG length = out->size();
        if (rv == CKR_OK) {
            rv = functions_->C_Encrypt(session_, const_cast<CK_BYTE_PTR>(block.data()), block.size(),
                                       out->data(), &length);
        }
        // An answer of any length other than one block also counts as a failure. The buffer is
        // zeroed before it is dropped.
        if (rv != CKR_OK || length != out->size()) {
            platform::zeroMemory(out->data(), out->size());
            setError(error, "the token could not compute the response: " +
                                (rv != CKR_OK ? rvText(rv) : std::string("wrong length")));
            return std::nullopt;
        }
        return out;
    }

private:
    bool checkObjectClass(P11KitUri* uri, std::string* error) {
        // A URI without type= passes. A value of another size leaves objectClass at
        // CKO_SECRET_KEY, so it passes here and is left to the class check in findKey.
        const CK_ATTRIBUTE* type = p11_kit_uri_get_attribute(uri, CKA_CLASS);
        if (type == nullptr) return true;
        CK_OBJECT_CLASS objectClass = CKO_SECRET_KEY;
        if (type->ulValueLen == sizeof objectClass) std::memcpy(&objectClass, type->pValue, sizeof objectClass);
        if (objectClass == CKO_SECRET_KEY) return true;
        setError(error, "the key URI names an object that is not a secret key; the administrator "
                        "key is a secret key (type=secret-key)");
        return false;
    }

    bool findToken(P11KitUri* uri, std::string* error) {
        std::vector<std::string> seen;
        // matches counts over all candidate modules and slots. Only the first match is kept, and
        // more than one match is an error rather than a choice.
        int matches = 0;
        for (CK_FUNCTION_LIST_PTR functions : modules_.candidates()) {
            CK_ULONG count = 0;
            // Looks only at slots with a token present. The first call gets the count and the
            // second fills the list; the resize takes in a count that shrank between the two
            // calls.
            if (functions->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count == 0) continue;
            std::vector<CK_SLOT_ID> slots(count);
            if (functions->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) continue;
            slots.resize(count);
            for (const CK_SLOT_ID slot : slots) {
                CK_SLOT_INFO slotInfo{};
                CK_TOKEN_INFO info{};
                if (functions->C_GetSlotInfo(slot, &slotInfo) != CKR_OK ||
                    functions->C_GetTokenInfo(slot, &info) != CKR_OK) {
                    continue;
                }
                // The labels of initialized tokens are gathered before the match test, for the
                // "present: ..." list shown when nothing matches.
                if ((info.flags & CKF_TOKEN_INITIALIZED) != 0) {
                    seen.push_back("\"" + terminalSafe(paddedText(info.label, sizeof info.label)) + "\"");
                }
                if (!p11_kit_uri_match_slot_info(uri, &slotInfo) ||
                    !p11_kit_uri_match_token_info(uri, &info)) {
                    continue;
                }
                if (++matches == 1) {
                    functions_ = functions;
                    slot_ = slot;
                    tokenLabel_ = paddedText(info.label, sizeof info.label);
                    shownToken_ = "\"" + terminalSafe(tokenLabel_) + "\"";
                }
            }
        }
        if (matches == 1) return true;
        if (matches > 1) {
            setError(error, "several tokens match the key URI; name one with token=, serial= or slot-id=");
            return false;
        }
        std::string present;
        for (const auto& label : seen) present += (present.empty() ? "" : ", ") + label;
        // Example: no match, with tokens "A" and "B" present, gives "... is not there (present:
        // \"A\", \"B\")".
        setError(error, "the token the key URI names is not there" +
                            (present.empty() ? std::string(" (no token is present)")
                                             : " (present: " + present + ")"));
        return false;
    }

    bool tokenFlags(CK_FLAGS& flags) {
        CK_TOKEN_INFO info{};
        if (functions_->C_GetTokenInfo(slot_, &info) != CKR_OK) return false;
        flags = info.flags;
        return true;
    }

    bool logIn(P11KitUri* uri, const PinQuestion& ask, std::string* error) {
        // Opens a serial, read-only session: CKF_RW_SESSION is not asked for.
        CK_RV rv = functions_->C_OpenSession(slot_, CKF_SERIAL_SESSION, nullptr, nullptr, &session_);
        if (rv != CKR_OK) {
            // Reset so that the destructor does not close a handle the module never gave.
            session_ = CK_INVALID_HANDLE;
            setError(error, "cannot open a session with the token " + shownToken_ + ": " + rvText(rv));
            return false;
        }
        CK_FLAGS flags = 0;
        if (!tokenFlags(flags)) {
            setError(error, "the token " + shownToken_ + " does not answer");
            return false;
        }
        // A token that needs no login is used as it is, and loggedIn_ stays false.
        if ((flags & CKF_LOGIN_REQUIRED) == 0) return true;
        if ((flags & CKF_USER_PIN_LOCKED) != 0) {
            setError(error, "the PIN of the token " + shownToken_ + " is locked");
            return false;
        }
        // With a protected authentication path, the PIN is entered on the device, and a null PIN
        // of length 0 is sent.
        if ((flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0) {
            rv = functions_->C_Login(session_, CKU_USER, nullptr, 0);
        } else {
            // pin is wiped when it goes out of scope, on every return from this branch.
            SecretText pin;
            if (!readPin(uri, ask, pin, error)) return false;
            // A line end from a PIN file or the terminal is cut: a PIN "1234\r\n" is sent as
            // "1234".
            const auto text = pin.withoutLineEnd();
            if (text.empty()) {
                // The token would count it as a wrong PIN and spend one of its tries.
                setError(error, "the PIN for the token " + shownToken_ +
                                    " is empty; nothing was sent to the token, no try was used");
                return false;
            }
            rv = functions_->C_Login(session_, CKU_USER,
                                     reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text.data())),
                                     text.size());
        }
        // Already being logged in counts as success but leaves loggedIn_ false, so the destructor
        // does not log out a login this object did not make.
        if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) {
            loggedIn_ = rv == CKR_OK;
            return true;
        }
        // The token flags are read again after the failed try, to report the tries left. If that
        // read fails, after stays 0 and only a lock reported through CKR_PIN_LOCKED is shown.
        if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LEN_RANGE || rv == CKR_PIN_LOCKED) {
            CK_FLAGS after = 0;
            tokenFlags(after);
            if (rv == CKR_PIN_LOCKED) after |= CKF_USER_PIN_LOCKED;
            setError(error, "the PIN of the token " + shownToken_ + " is " +
                                (rv == CKR_PIN_LOCKED ? "locked" : "wrong") + pinTriesNote(after));
            return false;
        }
        setError(error, "cannot log in to the token " + shownToken_ + ": " + rvText(rv));
        return false;
    }

    bool readPin(P11KitUri* uri, const PinQuestion& ask, SecretText& pin, std::string* error) {
        const char* source = p11_kit_uri_get_pin_source(uri);
        // Without pin-source, the PinQuestion asks. An empty PinQuestion means there is no way to
        // get the PIN.
        if (source == nullptr) {
            if (!ask) {
                setError(error, "the token needs its PIN: give pin-source=file:/path in the key URI");
                return false;
            }
            return ask("PIN of the token " + shownToken_ + ": ", pin, error);
        }
        const auto path = pinSourcePath(source);
        if (!path) {
            setError(error, "pin-source in the key URI must name a file (pin-source=file:/path)");
            return false;
        }
        // The PIN file must pass openPrivateFile's owner-only checks. It is read to its end, not
        // one line, and closed whether or not the read worked.
        const int fd = openPrivateFile(*path, "PIN file", error);
        if (fd < 0) return false;
        std::string reason;
        const bool ok = readSecret(fd, pin, &reason);
        ::close(fd);
        if (!ok) setError(error, "cannot read the PIN file " + *path + ": " + reason);
        return ok;
    }

    bool findKey(P11KitUri* uri, std::string* error) {
        CK_ULONG count = 0;
        // Every attribute in the URI becomes the search template; the returned array stays owned
        // by the URI.
        CK_ATTRIBUTE_PTR wanted = p11_kit_uri_get_attributes(uri, &count);
        const CK_ATTRIBUTE* label = p11_kit_uri_get_attribute(uri, CKA_LABEL);
        // The label is not null-terminated, so it is copied by its length.
        objectLabel_ = label != nullptr ? std::string(static_cast<const char*>(label->pValue), label->ulValueLen)
                                        : std::string();
        const std::string named =
            label != nullptr ? "\"" + terminalSafe(objectLabel_) + "\"" : "named by the URI";
        CK_RV rv = functions_->C_FindObjectsInit(session_, wanted, count);
        // Room for two handles is enough to tell exactly one match from several.
        // C_FindObjectsFinal is called whenever the search started, before the result is judged.
        CK_OBJECT_HANDLE found[2];
        CK_ULONG foundCount = 0;
        if (rv == CKR_OK) {
            rv = functions_->C_FindObjects(session_, found, 2, &foundCount);
            functions_->C_FindObjectsFinal(session_);
        }
        if (rv != CKR_OK) {
            setError(error, "cannot search the token " + shownToken_ + ": " + rvText(rv));
            return false;
        }
        if (foundCount == 0) {
            setError(error, "the token " + shownToken_ + " holds no key " + named);
            return false;
        }
        if (foundCount > 1) {
            setError(error, "several objects in the token " + shownToken_ + " match the key URI; "
                            "name one with object= and id=");
            return false;
        }
        key_ = found[0];

        CK_OBJECT_CLASS objectClass = 0;
        CK_KEY_TYPE keyType = 0;
        CK_BBOOL mayEncrypt = CK_FALSE;
        CK_ATTRIBUTE kind[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                               {CKA_KEY_TYPE, &keyType, sizeof keyType},
                               {CKA_ENCRYPT, &mayEncrypt, sizeof mayEncrypt}};
        // One call reads the class, the key type and the encrypt flag. An attribute the object
        // lacks gets the length CK_UNAVAILABLE_INFORMATION.
        rv = functions_->C_GetAttributeValue(session_, key_, kind, 3);
        // A data object has no key type: the call then fails with an invalid attribute.
        if ((rv != CKR_OK && rv != CKR_ATTRIBUTE_TYPE_INVALID) || objectClass != CKO_SECRET_KEY ||
            kind[1].ulValueLen == CK_UNAVAILABLE_INFORMATION || keyType != CKK_DES3) {
            setError(error, "the object " + named + " in the token " + shownToken_ +
                                " is not a triple-DES secret key");
            return false;
        }
        // CKA_ENCRYPT must be true because encipher() uses C_Encrypt. A key that may only decrypt
        // is refused here rather than at the first response.
        if (kind[2].ulValueLen == CK_UNAVAILABLE_INFORMATION || mayEncrypt != CK_TRUE) {
            setError(error, "the key " + named + " in the token " + shownToken_ +
                                " may not encipher (CKA_ENCRYPT is not set)");
            return false;
        }
        return true;
    }

    bool describe(std::string* error) {
        // The token's own check value when it keeps one; else the same value computed.
        Block zeros{};
        // Reads the token's check value into the zero block's bytes. If the read fails or the
        // value has another length, a zero block is enciphered instead, and an error there makes
        // open() fail.
        CK_ATTRIBUTE check{CKA_CHECK_VALUE, zeros.data(), kCheckValueBytes};
        if (functions_->C_GetAttributeValue(session_, key_, &check, 1) != CKR_OK ||
            check.ulValueLen != kCheckValueBytes) {
            auto enciphered = encipher(Block{}, error);
            if (!enciphered) return false;
            zeros = *enciphered;
        }
        // The token and object labels and the check value go to describeAs; objectLabel_ is ""
        // when the URI named no object.
        describeAs({{{"token", tokenLabel_}, {"object", objectLabel_}}, checkValueText(zeros)});
        return true;
    }

    Modules modules_;
    // Points at the function list of the module whose token matched; it lives inside modules_.
    CK_FUNCTION_LIST_PTR functions_ = nullptr;
    CK_SLOT_ID slot_ = 0;
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE key_ = CK_INVALID_HANDLE;
    bool loggedIn_ = false;
    std::string tokenLabel_;
    std::string shownToken_;  // in quotes, as it may go to the terminal
    std::string objectLabel_;
};

}  // namespace

// The most serious flag wins: locked, then last try, then few tries. With none of them set it
// gives "", so the note can be added to any message.
std::string pinTriesNote(unsigned long tokenFlags) {
    if ((tokenFlags & CKF_USER_PIN_LOCKED) != 0) {
        return "; the token has now locked its PIN";
    }
    if ((tokenFlags & CKF_USER_PIN_FINAL_TRY) != 0) {
        return "; one try is left before the token locks its PIN";
    }
    if ((tokenFlags & CKF_USER_PIN_COUNT_LOW) != 0) {
        return "; few tries are left before the token locks its PIN";
    }
    return "";
}

// On failure, the half-opened key is destroyed here: its session, if any, is closed first, and
// modules_ is finalized after it.
std::unique_ptr<KeySource> openTokenKey(const std::string& uri, const PinQuestion& ask,
                                        std::string* error) {
    auto key = std::make_unique<TokenKey>();
    if (!key->open(uri, ask, error)) return nullptr;
    return key;
}

}  // namespace helpdesk
