// The console login form of the automatic login, and the banner line.
//
// The form logic is split from the drawing so it can be checked alone:
// padForLoginForm() widens the values to their field buffers,
// takeFromLoginForm() trims what was read, loginFormFields() lists the
// fields in reading order. showLoginForm() draws the framed box, the title
// and the five labelled fields on the platform's terminal and runs the
// modal read. The password field is hidden: it shows blanks, whatever was
// typed, so its text never reaches the screen.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal.h"

namespace zen {

// The form's variables, the values it edits (the net address is not on it).
struct LoginFormValues {
    std::string oraUser;
    std::string oraPasswd;
    std::string oraCS;       // data source
    std::string oraNodeAddr;
    std::string oraSocket;   // port text
};

inline constexpr size_t kFormUserWidth = 20;
inline constexpr size_t kFormPasswordWidth = 26;
inline constexpr size_t kFormDataSourceWidth = 100;
inline constexpr size_t kFormNodeWidth = 100;

// Which value a field edits.
enum class LoginField { User, Password, DataSource, NodeAddr, Port };

struct LoginFormField {
    LoginField field;
    int row;
    std::string_view label;
    std::string_view picture;
    std::string_view colour;
    bool hidden;
};

inline constexpr int kFormTop = 6;
inline constexpr int kFormLeft = 20;
inline constexpr int kFormBottom = 18;
inline constexpr int kFormRight = 60;
inline constexpr int kFormTitleCol = 33;
inline constexpr int kFormLabelCol = 24;
inline constexpr int kFormFieldCol = 39;
inline constexpr std::string_view kFormTitle = " DATABASE LOGIN ";
inline constexpr std::string_view kFormColour = "BG+/B";
// Double-line frame in code page 437: top-left, top, top-right, right,
// bottom-right, bottom, bottom-left, left; then the fill.
inline constexpr std::string_view kFormFrame = "\xC9\xCD\xBB\xBA\xBC\xCD\xC8\xBA ";

// The five fields in reading order.
const std::vector<LoginFormField>& loginFormFields();

// Whether the form is needed: the user, the password or the node address is
// empty (only blanks, tabs, line feeds and carriage returns).
bool loginFormNeeded(const LoginFormValues& values);

// The values padded with blanks to their buffers (user 20, password 26,
// data source and node address 100); the port as it is.
LoginFormValues padForLoginForm(const LoginFormValues& values);
// What was read, with trailing blanks removed from the user, the password,
// the data source and the node address; the port as read.
LoginFormValues takeFromLoginForm(const LoginFormValues& read);

// Draws the form, reads it and answers the trimmed values. Values the user
// did not change come back trimmed as well.
LoginFormValues showLoginForm(plat::Terminal& terminal, const LoginFormValues& values);

// --- Banner --------------------------------------------------------------------

inline constexpr int kBannerRow = 24;
inline constexpr std::string_view kBannerColour = "N/W";
// "       ZENTREL CLIENT ver. " and the client version, then the maker's
// credit, cut or padded with blanks to 80 characters.
std::string bannerText();

} // namespace zen
