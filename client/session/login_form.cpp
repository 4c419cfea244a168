// The console login form and the banner: the field table, the padding and
// trimming of the values, and drawing and reading the form on the
// platform's terminal. See login_form.h.
#include "client/session/login_form.h"

#include "platform/strfuncs.h"

namespace zen {

namespace {

// The client's version as the banner shows it (major, minor, sub-version,
// fix; a patch letter of 32 is none).
constexpr int kVersionMajor = 5;
constexpr int kVersionMinor = 2;
constexpr int kVersionSub = 0;
constexpr int kVersionFix = 0;
constexpr char kVersionPatch = ' ';
constexpr std::string_view kBannerLead = "       ZENTREL CLIENT ver. ";
constexpr std::string_view kMakerCredit = "   (c) Tavo";

std::string* valueOf(LoginFormValues& v, LoginField f) {
    switch (f) {
    case LoginField::User: return &v.user;
    case LoginField::Password: return &v.password;
    case LoginField::DataSource: return &v.dataSource;
    case LoginField::NodeAddr: return &v.nodeAddr;
    case LoginField::Port: return &v.port;
    }
    return nullptr;
}

} // namespace

const std::vector<LoginFormField>& loginFormFields() {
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
    return plat::EMPTY(values.user) || plat::EMPTY(values.password) || plat::EMPTY(values.nodeAddr);
}

LoginFormValues padForLoginForm(const LoginFormValues& values) {
    LoginFormValues p = values;
    p.user = plat::PADR(values.user, kFormUserWidth);
    p.password = plat::PADR(values.password, kFormPasswordWidth);
    p.dataSource = plat::PADR(values.dataSource, kFormDataSourceWidth);
    p.nodeAddr = plat::PADR(values.nodeAddr, kFormNodeWidth);
    return p;
}

LoginFormValues takeFromLoginForm(const LoginFormValues& read) {
    LoginFormValues t = read;
    t.user = plat::RTRIM(read.user);
    t.password = plat::RTRIM(read.password);
    t.dataSource = plat::RTRIM(read.dataSource);
    t.nodeAddr = plat::RTRIM(read.nodeAddr);
    return t;
}

LoginFormValues showLoginForm(plat::Terminal& terminal, const LoginFormValues& values) {
    LoginFormValues edit = padForLoginForm(values);
    terminal.DISPBOX(kFormTop, kFormLeft, kFormBottom, kFormRight, kFormFrame, kFormColour);
    terminal.DEVOUT(kFormTop, kFormTitleCol, kFormTitle, kFormColour);
    for (const LoginFormField& f : loginFormFields()) {
        terminal.DEVOUT(f.row, kFormLabelCol, f.label, kFormColour);
        terminal.addGet(f.row, kFormFieldCol, valueOf(edit, f.field), f.picture, f.colour, f.hidden);
    }
    terminal.READMODAL(); // empties the field list
    LoginFormValues result = takeFromLoginForm(edit);
    // The buffers held the password; blank them before they go.
    edit.password.assign(edit.password.size(), ' ');
    return result;
}

std::string bannerText() {
    std::string version = std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
                          std::to_string(kVersionSub) + "." + std::to_string(kVersionFix);
    if (kVersionPatch != ' ') {
        version += kVersionPatch;
    }
    return plat::PADR(std::string(kBannerLead) + version + std::string(kMakerCredit), 80);
}

} // namespace zen
