// Dialogs on Windows: the system's open-file dialog and message box.

#include "vantorix/platform/dialog.hpp"
#include "vantorix/platform/library.hpp"

#include "wide.hpp"

#include <windows.h>
#include <commdlg.h>

#include <climits>
#include <cwchar>

namespace vantorix::platform {

namespace {

// UTF-16 for text shown to the user: a byte that is no UTF-8 becomes U+FFFD rather than losing
// the whole text.
std::wstring shown(std::string_view text) {
    if (text.empty() || text.size() > std::size_t(INT_MAX)) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(std::size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

DialogError failed(std::string what) { return DialogError{DialogErrorKind::Failed, std::move(what)}; }

using GetOpenFileNameFn = BOOL(WINAPI*)(OPENFILENAMEW*);
using CommDlgExtendedErrorFn = DWORD(WINAPI*)();

struct FileDialogLibrary {
    GetOpenFileNameFn open = nullptr;
    CommDlgExtendedErrorFn extended_error = nullptr;
    DWORD load_error = 0;
};

// comdlg32.dll from the system folder only, loaded once and kept: a plug-in must not find a DLL of
// that name on the host's search path, and its import table stays free of it.
const FileDialogLibrary& file_dialog_library() {
    static const FileDialogLibrary library = [] {
        FileDialogLibrary l;
        LibraryOptions options;
        options.lookup = LibraryLookup::SystemFolder;
        auto module = DynamicLibrary::open("comdlg32.dll", options);
        if (!module) {
            l.load_error = DWORD(module.error().code);
            return l;
        }
        l.open = reinterpret_cast<GetOpenFileNameFn>(module->symbol("GetOpenFileNameW"));
        l.extended_error = reinterpret_cast<CommDlgExtendedErrorFn>(module->symbol("CommDlgExtendedError"));
        if (l.open == nullptr || l.extended_error == nullptr) l.load_error = ::GetLastError();
        module->release();  // kept for the process: the table above points into it
        return l;
    }();
    return library;
}

}  // namespace

std::expected<std::optional<std::string>, DialogError> open_file_dialog(const OpenFileRequest& request) {
    const FileDialogLibrary& library = file_dialog_library();
    if (library.open == nullptr || library.extended_error == nullptr)
        return std::unexpected(failed("cannot load comdlg32.dll: " + win32::error_text(library.load_error)));

    const std::wstring title = shown(request.title);
    const std::wstring filter = request.filters.empty() ? std::wstring() : shown(windows_file_filter(request.filters));
    std::wstring folder;
    if (request.start_folder) {
        // A folder whose name is no UTF-8 cannot be named; the dialog starts where it would.
        folder = win32::widen(*request.start_folder).value_or(std::wstring());
        for (auto& c : folder)
            if (c == L'/') c = L'\\';
    }
    // Room for the longest path Windows has.
    std::wstring picked(32768, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = nullptr;
    ofn.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
    ofn.nFilterIndex = 1;  // the first filter is selected
    ofn.lpstrFile = picked.data();
    ofn.nMaxFile = DWORD(picked.size());
    ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
    // OFN_NOCHANGEDIR: the dialog would otherwise move the working directory, where the host's
    // programs (fuscript) are looked for.
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!library.open(&ofn)) {
        const DWORD code = library.extended_error();
        if (code == 0) return std::optional<std::string>();  // cancelled
        return std::unexpected(failed("the file dialog failed (error " + std::to_string(code) + ")"));
    }
    picked.resize(std::wcslen(picked.c_str()));
    if (picked.empty()) return std::optional<std::string>();
    return std::optional<std::string>(win32::narrow(picked));
}

std::expected<void, DialogError> show_desktop_message(MessageIcon icon, std::string_view title, std::string_view text) {
    const UINT style = icon == MessageIcon::Error     ? MB_ICONERROR
                       : icon == MessageIcon::Warning ? MB_ICONWARNING
                                                      : MB_ICONINFORMATION;
    const std::wstring wide_title = shown(title);
    const std::wstring wide_text = shown(text);
    // Wide strings end at their first NUL: so do the texts shown.
    if (::MessageBoxW(nullptr, wide_text.c_str(), wide_title.c_str(), MB_OK | style | MB_SETFOREGROUND) == 0) {
        const DWORD code = ::GetLastError();
        return std::unexpected(failed("MessageBoxW: " + win32::error_text(code)));
    }
    return {};
}

}  // namespace vantorix::platform
