// The console login form and the banner: the field table, the padding and
// trimming of the values, and drawing and reading the form on the
// platform's terminal. See login_form.h.
#include "client/session/login_form.h"

#include "client/session/client_version.h"
#include "platform/strfuncs.h"

namespace zen {

namespace {

constexpr std::string_view kBannerLead = "       ZENTREL CLIENT ver. ";
constexpr std::string_view kMakerCredit = "   (c) Tavo";

// Answers a pointer into v itself, so what is typed lands directly in the object passed in. The
// pointer holds only as long as v does; showLoginForm passes its local edit copy, which outlives
// the modal read.
std::string* valueOf(LoginFormValues& v, LoginField f) {
    switch (f) {
    case LoginField::User: return &v.oraUser;
    case LoginField::Password: return &v.oraPasswd;
    case LoginField::DataSource: return &v.oraCS;
    case LoginField::NodeAddr: return &v.oraNodeAddr;
    case LoginField::Port: return &v.oraSocket;
    }
    return nullptr;
}

} // namespace

const std::vector<LoginFormField>& loginFormFields() {
    // The order of the entries is the reading order, because showLoginForm registers the fields as
    // it walks the list. Rows step by two inside the box (6 to 18), and the longest labels, 14
    // characters from column 24, end before the fields at column 39.
    static const std::vector<LoginFormField> kFields = {
        {LoginField::User, 8, "Username:     ", "@K AXXXXXXXXXXXXXXXXXXX", "BG+/B", false},
        {LoginField::Password, 10, "Password:     ", "@KS20", "B/B", true},
        {LoginField::DataSource, 12, "Data source:  ", "@KS20", "BG+/B", false},
        {LoginField::NodeAddr, 14, "Zentrel IP:  ", "@KS20", "BG+/B", false},
        {LoginField::Port, 16, "Zentrel port:", "@K XXXX", "BG+/B", false},
    };
    return kFields;
}

bool loginFormNeeded(const LoginFormValues& values) {
    // An empty data source or port does not bring up the form; both can still be edited once one
    // of the three other values does.
    return plat::EMPTY(values.oraUser) || plat::EMPTY(values.oraPasswd) || plat::EMPTY(values.oraNodeAddr);
}

LoginFormValues padForLoginForm(const LoginFormValues& values) {
    // Copying the whole record first carries the port over without padding.
    LoginFormValues p = values;
    p.oraUser = plat::PADR(values.oraUser, kFormUserWidth);
    p.oraPasswd = plat::PADR(values.oraPasswd, kFormPasswordWidth);
    p.oraCS = plat::PADR(values.oraCS, kFormDataSourceWidth);
    p.oraNodeAddr = plat::PADR(values.oraNodeAddr, kFormNodeWidth);
    return p;
}

LoginFormValues takeFromLoginForm(const LoginFormValues& read) {
    LoginFormValues t = read;
    t.oraUser = plat::RTRIM(read.oraUser);
    t.oraPasswd = plat::RTRIM(read.oraPasswd);
    t.oraCS = plat::RTRIM(read.oraCS);
    t.oraNodeAddr = plat::RTRIM(read.oraNodeAddr);
    return t;
}

LoginFormValues showLoginForm(plat::Terminal& terminal, const LoginFormValues& values) {
    // The fields edit this padded copy, so the caller's values stay as they were.
    LoginFormValues edit = padForLoginForm(values);
    terminal.DISPBOX(kFormTop, kFormLeft, kFormBottom, kFormRight, kFormFrame, kFormColour);
    terminal.DEVOUT(kFormTop, kFormTitleCol, kFormTitle, kFormColour);
    for (const LoginFormField& f : loginFormFields()) {
        terminal.DEVOUT(f.row, kFormLabelCol, f.label, kFormColour);
        // The terminal gets the address of a string inside edit, so edit must not be moved or
        // destroyed before READMODAL has finished.
        terminal.addGet(f.row, kFormFieldCol, valueOf(edit, f.field), f.picture, f.colour, f.hidden);
    }
    terminal.READMODAL(); // empties the field list
    // The trimmed copy has to be taken before the password buffer is blanked below.
    LoginFormValues result = takeFromLoginForm(edit);
    // The buffers held the password; blank them before they go.
    edit.oraPasswd.assign(edit.oraPasswd.size(), ' ');
    return result;
}

std::string bannerText() {
    std::string version = std::to_string(kClientVersionMajor) + "." + std::to_string(kClientVersionMinor) + "." +
                          std::to_string(kClientVersionSub) + "." + std::to_string(kClientVersionFix);
    if (kClientVersionPatch != ' ') {
        version += static_cast<char>(kClientVersionPatch);
    }
    return plat::PADR(std::string(kBannerLead) + version + std::string(kMakerCredit), 80);
}

} // namespace zen
