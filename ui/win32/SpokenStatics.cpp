/*
 * Makes chosen static controls answer a screen reader with a spoken form of their text while they
 * go on drawing the same text. attach enumerates the dialog's children and subclasses the statics
 * concerned. It stores each one's form and previous window procedure as window properties. On
 * WM_GETOBJECT for the client object, spokenStaticProc wraps the system's standard accessible
 * object in SpokenAccessible. That wrapper computes the name from the current window text at each
 * query and passes every other call on. codeChanged tells listeners to query the code's name again
 * after its text changes.
 */
#include "SpokenStatics.h"

#include <objbase.h>
#include <oleacc.h>

#include <new>
#include <string>

#include "SpokenText.h"

namespace {

// Both values are nonzero, so a stored form is never a null property handle.
enum class Spoken : INT_PTR { Characters = 1, Words = 2 };

// The interface's id from its declaration: MinGW's import library of oleacc.dll takes
// IID_IAccessible for a function and links a jump stub in place of the GUID.
const IID& kAccessibleId = __uuidof(IAccessible);

// The subclassed statics keep their form and the class's window procedure in properties.
constexpr wchar_t kSpokenProperty[] = L"Oskerin.Spoken";
// Kept per window rather than in one global, so each subclassed static returns to its own previous
// procedure.
constexpr wchar_t kProcedureProperty[] = L"Oskerin.Spoken.Procedure";

std::u16string windowText(HWND window) {
    // The length is an upper bound, and GetWindowTextW needs one more slot for its terminator. For
    // example, "AB" gives length 2, a buffer of 3 and copied 2. A zero or negative result gives an
    // empty string.
    const int length = ::GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
    const int copied = ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    // Each UTF-16 unit is copied as it is, which the static_assert in WideMessages.cpp ties to
    // WCHAR.
    return std::u16string(text.begin(), text.begin() + (copied > 0 ? copied : 0));
}

std::u16string spokenName(HWND window, Spoken form) {
    const std::u16string text = windowText(window);
    // Any form other than Characters is spoken as words without decoration.
    return form == Spoken::Characters ? spoken::characterByCharacter(text)
                                      : spoken::withoutDecoration(text);
}

bool isSelf(const VARIANT& child) {
    // Only the object itself, given as a VT_I4 of CHILDID_SELF, gets the replaced name. Child ids
    // and other variant types go to the standard object.
    return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
}

// The standard object of a static with another name; everything else is the standard
// object's.
class SpokenAccessible final : public IAccessible {
public:
    // Takes over the one reference to `standard` that the caller holds, and the destructor
    // releases it. The object starts with one reference of its own, held by whoever created it.
    SpokenAccessible(HWND window, Spoken form, IAccessible* standard)
        : window_(window), form_(form), standard_(standard) {}

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (object == nullptr) return E_POINTER;
        // These three are answered with this object, so a client that asks for IAccessible or
        // IDispatch reaches the replaced get_accName.
        if (id == __uuidof(IUnknown) || id == __uuidof(IDispatch) || id == kAccessibleId) {
            *object = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        // IEnumVARIANT, IOleWindow and the like: the standard object's.
        return standard_->QueryInterface(id, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(::InterlockedIncrement(&references_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = ::InterlockedDecrement(&references_);
        // The destructor is private, so the object is destroyed only when its last reference is
        // released here.
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        return standard_->GetTypeInfoCount(count);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
        return standard_->GetTypeInfo(index, locale, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID id, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override {
        return standard_->GetIDsOfNames(id, names, count, locale, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID id, LCID locale, WORD flags,
                                     DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                     UINT* argumentError) override {
        return standard_->Invoke(member, id, locale, flags, parameters, result, exception,
                                 argumentError);
    }

    // IAccessible: the name is ours.
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        // The window may be destroyed while a client still holds the object. In that case, and for
        // children, the standard object answers.
        if (!isSelf(child) || !::IsWindow(window_)) return standard_->get_accName(child, name);
        if (name == nullptr) return E_INVALIDARG;
        // Read again at each query, so the name follows the text that the static shows at that
        // moment.
        const std::u16string text = spokenName(window_, form_);
        *name = ::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                                    static_cast<UINT>(text.size()));
        // SysAllocStringLen returns null only on failure. An empty text still gives an empty,
        // non-null string.
        return *name != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
        return standard_->get_accParent(parent);
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
        return standard_->get_accChildCount(count);
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override {
        return standard_->get_accChild(child, object);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        return standard_->get_accValue(child, value);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override {
        return standard_->get_accDescription(child, description);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        return standard_->get_accRole(child, role);
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        return standard_->get_accState(child, state);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
        return standard_->get_accHelp(child, help);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
        return standard_->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
        return standard_->get_accKeyboardShortcut(child, shortcut);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override {
        return standard_->get_accFocus(child);
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
        return standard_->get_accSelection(children);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        return standard_->get_accDefaultAction(child, action);
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
        return standard_->accSelect(flags, child);
    }
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                          VARIANT child) override {
        return standard_->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
        return standard_->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override {
        return standard_->accHitTest(x, y, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        return standard_->accDoDefaultAction(child);
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
        return standard_->put_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
        return standard_->put_accValue(child, value);
    }

private:
    // Runs only from Release, once the count reaches zero.
    ~SpokenAccessible() { standard_->Release(); }

    LONG references_ = 1;
    HWND window_;
    Spoken form_;
    IAccessible* standard_;
};

LRESULT CALLBACK spokenStaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Both properties are read for every message, because this one procedure serves every
    // subclassed static.
    const auto previous = reinterpret_cast<WNDPROC>(
        reinterpret_cast<LONG_PTR>(::GetPropW(window, kProcedureProperty)));
    const auto form =
        static_cast<Spoken>(reinterpret_cast<INT_PTR>(::GetPropW(window, kSpokenProperty)));
    // The object id comes as a DWORD in lParam, whatever the width of LPARAM.
    if (message == WM_GETOBJECT &&
        static_cast<DWORD>(lParam) == static_cast<DWORD>(OBJID_CLIENT)) {
        IAccessible* standard = nullptr;
        // When the standard object or the wrapper cannot be made, the message falls through to the
        // previous procedure, and the static keeps its ordinary name.
        if (SUCCEEDED(::CreateStdAccessibleObject(window, OBJID_CLIENT, kAccessibleId,
                                                  reinterpret_cast<void**>(&standard)))) {
            auto* named = new (std::nothrow) SpokenAccessible(window, form, standard);
            if (named == nullptr) {
                standard->Release();
            } else {
                // LresultFromObject takes its own reference for the client. The creator's
                // reference is then dropped, so the wrapper lives exactly as long as the client
                // needs it.
                const LRESULT result = ::LresultFromObject(kAccessibleId, wParam, named);
                named->Release();
                return result;
            }
        }
    }
    // The previous procedure is already in `previous`, so the properties can go before it handles
    // the last message.
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        ::RemovePropW(window, kProcedureProperty);
        ::RemovePropW(window, kSpokenProperty);
    }
    return ::CallWindowProcW(previous, window, message, wParam, lParam);
}

// The properties are set before the procedure is swapped, so the first message that reaches
// spokenStaticProc already finds both.
void subclass(HWND window, Spoken form) {
    ::SetPropW(window, kSpokenProperty, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(form)));
    ::SetPropW(window, kProcedureProperty,
               reinterpret_cast<HANDLE>(::GetWindowLongPtrW(window, GWLP_WNDPROC)));
    ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&spokenStaticProc));
}

// Passes the code's control id to visitControl through EnumChildWindows's LPARAM.
struct Search {
    int codeId;
};

BOOL CALLBACK visitControl(HWND control, LPARAM parameter) {
    const int codeId = reinterpret_cast<const Search*>(parameter)->codeId;
    // "Static" fits in 16 units. A longer class name is cut to 15 units and cannot compare equal.
    wchar_t className[16] = {};
    ::GetClassNameW(control, className, 16);
    // Case-insensitive, and any other class is skipped. TRUE keeps the enumeration going, which
    // also reaches nested children.
    if (::lstrcmpiW(className, L"Static") != 0) return TRUE;
    if (::GetDlgCtrlID(control) == codeId) {
        // The code's control is always spoken character by character, whatever its text is now,
        // because its text is replaced later.
        subclass(control, Spoken::Characters);
    } else {
        const std::u16string text = windowText(control);
        // Other statics are subclassed only when removing decoration changes their text. Plain
        // labels keep the system's name unwrapped.
        if (spoken::withoutDecoration(text) != text) subclass(control, Spoken::Words);
    }
    return TRUE;
}

}  // namespace

SpokenStatics::~SpokenStatics() {
    // Balances only a CoInitializeEx that succeeded, including S_FALSE for a thread that was
    // already initialised.
    if (comInitialised_) ::CoUninitialize();
}

void SpokenStatics::attach(HWND dialog, int codeId) {
    if (!comInitialised_) {
        // Tried again on a later attach when the first call failed, for example when the thread
        // already uses another apartment model.
        comInitialised_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    }
    // Null when the dialog has no such control, and codeChanged then does nothing.
    code_ = ::GetDlgItem(dialog, codeId);
    Search search{codeId};
    ::EnumChildWindows(dialog, visitControl, reinterpret_cast<LPARAM>(&search));
}

void SpokenStatics::codeChanged() const {
    if (code_ != nullptr) {
        ::NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, code_, OBJID_CLIENT, CHILDID_SELF);
    }
}
