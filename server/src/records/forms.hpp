/*
 * Ties the keys of posted forms to typed members. Each struct gives its name in record_name and
 * its key and member pointer pairs in fields(), so a reader can fill a struct by walking the
 * tuple, with no code written per form. The structs make no checks of their own: whether a text,
 * amount or id is acceptable is for the code that receives the filled struct. Keys matter beyond
 * lookup, because intake_field in intake.cpp chooses how a text is cleaned by its key.
 */
#pragma once
// The web forms of the interface: one record per form, read with read_form (form.hpp) before
// the handler runs. Values arrive exactly as decoded (not trimmed; text may be empty); the
// handlers decide about trimming, defaults for blank texts, cents and checkboxes. A checkbox
// is an optional text: none when unticked, its value text when ticked. Decimals are amounts
// in currency units as doubles ("inf" and "nan" parse; the handler judges them).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "records/record.hpp"

namespace korvel::records {

// POST /register
struct RegisterForm {
    // The key "name" takes the one-line path of intake_field, where "Bar\r\nCentral" becomes "Bar
    // Central".
    std::string name;
    std::string email;
    std::string phone;
    // Shares its key with LoginForm::password, so intake_field treats the text alike at sign-up
    // and at sign-in. Changing the key or the intake of one form alone could make the same typed
    // password arrive as two different texts.
    std::string password;

    // Spelled by hand and not tied to the struct by the compiler, so a struct copied as the start
    // of a new form needs this text changed too.
    static constexpr std::string_view record_name = "RegisterForm";
    // The return type is deduced, so the body has to be visible before the first use; that keeps
    // it in the header.
    static auto fields() {
        // The string is the key on the wire and the pointer says where its value goes. Renaming a
        // member stops the build here, but a mistyped key still compiles, and so does a member
        // left out of the tuple, which then cannot be reached through fields().
        return std::tuple{field("name", &RegisterForm::name),
                          field("email", &RegisterForm::email),
                          field("phone", &RegisterForm::phone),
                          field("password", &RegisterForm::password)};
    }
};

// POST /login
struct LoginForm {
    // Goes through intake_field under the same key as RegisterForm::email, so both forms hand on
    // the same text for the same input.
    std::string email;
    std::string password;

    static constexpr std::string_view record_name = "LoginForm";
    static auto fields() {
        return std::tuple{field("email", &LoginForm::email),
                          field("password", &LoginForm::password)};
    }
};

// POST /cash-register/movement
struct CashMovementForm {
    // A free text as far as this record goes; no set of accepted kinds is enforced here, so an
    // unknown kind has to be caught by the handler.
    std::string kind;
    // A double can also hold a negative, infinite or NaN amount, and a NaN makes both amount < 0
    // and amount > 0 false. A range test should therefore ask for what is accepted, not for what
    // is refused.
    double amount = 0;
    // None and an empty text are different values here: none means no reason came, "" means the
    // field came blank. The key holds none of the words keeps_lines looks for, so intake_field
    // makes a reason of several lines one line.
    std::optional<std::string> reason;

    static constexpr std::string_view record_name = "CashMovementForm";
    static auto fields() {
        return std::tuple{field("kind", &CashMovementForm::kind),
                          field("amount", &CashMovementForm::amount),
                          field("reason", &CashMovementForm::reason)};
    }
};

// POST /cash-register/open, POST /reports/shift/open
struct ShiftOpenForm {
    // Text and not a staff id, so nothing in the record links it to a stored staff member.
    std::string opened_by;
    // The initializer gives a freshly made record a defined amount; without it a
    // default-initialized struct would hold an indeterminate double.
    double opening_cash = 0;

    static constexpr std::string_view record_name = "ShiftOpenForm";
    static auto fields() {
        return std::tuple{field("opened_by", &ShiftOpenForm::opened_by),
                          field("opening_cash", &ShiftOpenForm::opening_cash)};
    }
};

// POST /cash-register/close, POST /reports/shift/close
struct ShiftCloseForm {
    // The one value the closing form brings. The expected cash and any difference have to come
    // from elsewhere, since the record has no member for them.
    double closing_cash = 0;

    static constexpr std::string_view record_name = "ShiftCloseForm";
    static auto fields() {
        return std::tuple{field("closing_cash", &ShiftCloseForm::closing_cash)};
    }
};

// POST /tabs/{id}/settle
struct SettleTabForm {
    // intake_field returns the text of the key "method" unchanged, so control and invisible
    // characters are still in it when the handler compares it with the venue's methods. Renaming
    // this key would move it to the intake_name path and silently drop them.
    std::string method;
    double amount = 0;

    static constexpr std::string_view record_name = "SettleTabForm";
    static auto fields() {
        return std::tuple{field("method", &SettleTabForm::method),
                          field("amount", &SettleTabForm::amount)};
    }
};

// POST /customers/{id}/stamp
struct StampForm {
    // Optional, so a request without an action still has a representation, distinct from one that
    // sends an empty action.
    std::optional<std::string> action;

    static constexpr std::string_view record_name = "StampForm";
    static auto fields() {
        return std::tuple{field("action", &StampForm::action)};
    }
};

// POST /settings/integrations/marketplace
struct MarketplaceSettingsForm {
    std::string provider;
    // The checkbox convention applies: has_value() is the answer, not the text inside, as even the
    // text "0" counts as ticked.
    std::optional<std::string> enabled;
    std::string store_id;
    // A plain text with no none state: a key field left blank reads as "". Code that wants blank
    // to mean "keep the stored key" has to test for the empty text, and the same goes for the two
    // secrets below.
    std::string api_key;
    std::string api_secret;
    std::string webhook_secret;

    static constexpr std::string_view record_name = "MarketplaceSettingsForm";
    static auto fields() {
        return std::tuple{field("provider", &MarketplaceSettingsForm::provider),
                          field("enabled", &MarketplaceSettingsForm::enabled),
                          field("store_id", &MarketplaceSettingsForm::store_id),
                          field("api_key", &MarketplaceSettingsForm::api_key),
                          field("api_secret", &MarketplaceSettingsForm::api_secret),
                          field("webhook_secret", &MarketplaceSettingsForm::webhook_secret)};
    }
};

// POST /settings/integrations/marketplace/test
struct ProviderForm {
    // The single member, so a connection test started from this form has to take its store id and
    // keys from somewhere other than the record.
    std::string provider;

    static constexpr std::string_view record_name = "ProviderForm";
    static auto fields() {
        return std::tuple{field("provider", &ProviderForm::provider)};
    }
};

// POST /settings/printers
struct PrinterSettingsForm {
    std::string receipt_printer_name;
    // Kept as text and not as a number, so an unexpected width is not caught by the member's type.
    // PrinterAddForm uses the same key and type.
    std::string paper_width;
    std::string kitchen_printer_ip;
    // The three auto_print boxes are independent values. An unticked one is none, so one save
    // states the position of all three, and a none cannot be told from a box the page did not
    // show.
    std::optional<std::string> auto_print;
    std::optional<std::string> auto_print_kitchen;
    std::optional<std::string> auto_print_online;

    static constexpr std::string_view record_name = "PrinterSettingsForm";
    static auto fields() {
        return std::tuple{field("receipt_printer_name", &PrinterSettingsForm::receipt_printer_name),
                          field("paper_width", &PrinterSettingsForm::paper_width),
                          field("kitchen_printer_ip", &PrinterSettingsForm::kitchen_printer_ip),
                          field("auto_print", &PrinterSettingsForm::auto_print),
                          field("auto_print_kitchen", &PrinterSettingsForm::auto_print_kitchen),
                          field("auto_print_online", &PrinterSettingsForm::auto_print_online)};
    }
};

// POST /settings/printers/add
struct PrinterAddForm {
    // The cleaning of intake_name matters when names are compared: "Bar" with a zero-width blank
    // inside comes out as plain "Bar".
    std::string name;
    std::string role;
    std::string paper_width;

    static constexpr std::string_view record_name = "PrinterAddForm";
    static auto fields() {
        return std::tuple{field("name", &PrinterAddForm::name),
                          field("role", &PrinterAddForm::role),
                          field("paper_width", &PrinterAddForm::paper_width)};
    }
};

// POST /settings/system
struct GeneralSettingsForm {
    std::string venue_name;
    // Whole percents only: the type has no room for a rate such as 7.5.
    std::int64_t tax_rate_percent = 0;
    std::string currency_symbol;
    // The one key in these forms that keeps_lines accepts, through the word "footer". A footer of
    // three lines stays three lines; under a key without such a word its breaks would become
    // blanks.
    std::string receipt_footer;
    // From here on the members are optional, so the handler can tell a setting that was not sent
    // from one that was sent blank.
    std::optional<std::string> language;
    // This and the next two members repeat the keys and types of QrSettingsForm; a change to one
    // of the forms usually needs the same change in the other.
    std::optional<std::string> wifi_ssid;
    std::optional<std::string> wifi_password;
    std::optional<std::string> google_review_url;
    // The five happy_hour members match HappyHourForm key for key. As this one is a checkbox, none
    // reads the same whether the box was unticked or the posted page had no such box, which
    // matters when a save of other settings must not switch it off.
    std::optional<std::string> happy_hour_enabled;
    std::optional<std::string> happy_hour_start;
    std::optional<std::string> happy_hour_end;
    // None and 0 are distinct: none is no percentage sent, 0 is a percentage of zero. Using
    // value_or(0) would merge the two.
    std::optional<std::int64_t> happy_hour_percent;
    std::optional<std::string> happy_hour_category;

    static constexpr std::string_view record_name = "GeneralSettingsForm";
    static auto fields() {
        return std::tuple{field("venue_name", &GeneralSettingsForm::venue_name),
                          field("tax_rate_percent", &GeneralSettingsForm::tax_rate_percent),
                          field("currency_symbol", &GeneralSettingsForm::currency_symbol),
                          field("receipt_footer", &GeneralSettingsForm::receipt_footer),
                          field("language", &GeneralSettingsForm::language),
                          field("wifi_ssid", &GeneralSettingsForm::wifi_ssid),
                          field("wifi_password", &GeneralSettingsForm::wifi_password),
                          field("google_review_url", &GeneralSettingsForm::google_review_url),
                          field("happy_hour_enabled", &GeneralSettingsForm::happy_hour_enabled),
                          field("happy_hour_start", &GeneralSettingsForm::happy_hour_start),
                          field("happy_hour_end", &GeneralSettingsForm::happy_hour_end),
                          field("happy_hour_percent", &GeneralSettingsForm::happy_hour_percent),
                          field("happy_hour_category", &GeneralSettingsForm::happy_hour_category)};
    }
};

// POST /settings/happy-hour
struct HappyHourForm {
    // Unticked and absent are both none, as in GeneralSettingsForm, but this form is about the
    // happy hour alone, so there are no other settings it could have been left out for.
    std::optional<std::string> happy_hour_enabled;
    // Start and end are plain texts. Their format, and whether an end before the start is allowed,
    // are not settled by the type.
    std::optional<std::string> happy_hour_start;
    std::optional<std::string> happy_hour_end;
    std::optional<std::int64_t> happy_hour_percent;
    std::optional<std::string> happy_hour_category;

    static constexpr std::string_view record_name = "HappyHourForm";
    static auto fields() {
        return std::tuple{field("happy_hour_enabled", &HappyHourForm::happy_hour_enabled),
                          field("happy_hour_start", &HappyHourForm::happy_hour_start),
                          field("happy_hour_end", &HappyHourForm::happy_hour_end),
                          field("happy_hour_percent", &HappyHourForm::happy_hour_percent),
                          field("happy_hour_category", &HappyHourForm::happy_hour_category)};
    }
};

// POST /settings/qr
struct QrSettingsForm {
    // These three also travel in GeneralSettingsForm under the same keys, so two routes can bring
    // the same settings.
    std::optional<std::string> wifi_ssid;
    std::optional<std::string> wifi_password;
    std::optional<std::string> google_review_url;

    static constexpr std::string_view record_name = "QrSettingsForm";
    static auto fields() {
        return std::tuple{field("wifi_ssid", &QrSettingsForm::wifi_ssid),
                          field("wifi_password", &QrSettingsForm::wifi_password),
                          field("google_review_url", &QrSettingsForm::google_review_url)};
    }
};

// POST /settings/modules/toggle
struct ModuleToggleForm {
    // Names the module and carries no wanted state, so the new state has to be derived from the
    // current one and posting the same form twice is not the same as posting it once.
    std::string module;

    static constexpr std::string_view record_name = "ModuleToggleForm";
    static auto fields() {
        return std::tuple{field("module", &ModuleToggleForm::module)};
    }
};

// POST /settings/account/password
struct ChangePasswordForm {
    // The keys differ from the "password" of the login form but take the same intake_name path, so
    // a password set here and typed there is cleaned alike.
    std::string current_password;
    std::string new_password;
    // The record does not compare it with new_password; the two can differ when the handler gets
    // them.
    std::string confirm_password;

    static constexpr std::string_view record_name = "ChangePasswordForm";
    static auto fields() {
        return std::tuple{field("current_password", &ChangePasswordForm::current_password),
                          field("new_password", &ChangePasswordForm::new_password),
                          field("confirm_password", &ChangePasswordForm::confirm_password)};
    }
};

// POST /settings/menu/add
struct MenuItemForm {
    std::string name;
    // Has the same key as CategoryForm::category, so a category is cleaned the same way when an
    // item is added and when the category is later named for deletion or toggling.
    std::string category;
    // A price in currency units: 2.5 is two and a half units, and conversion to cents has to
    // round, as a product such as 1.15 * 100 can land just below the whole number.
    double price = 0;
    std::optional<std::string> station;
    // No keeps_lines word is in this key, so line breaks inside the data would turn into blanks on
    // the intake_field path.
    std::optional<std::string> image_data;

    static constexpr std::string_view record_name = "MenuItemForm";
    static auto fields() {
        return std::tuple{field("name", &MenuItemForm::name),
                          field("category", &MenuItemForm::category),
                          field("price", &MenuItemForm::price),
                          field("station", &MenuItemForm::station),
                          field("image_data", &MenuItemForm::image_data)};
    }
};

// POST /settings/menu/category/delete, POST /settings/menu/category/toggle
struct CategoryForm {
    // Identifies the category by its text and not by an id, so it has to equal the stored text
    // exactly.
    std::string category;

    static constexpr std::string_view record_name = "CategoryForm";
    static auto fields() {
        return std::tuple{field("category", &CategoryForm::category)};
    }
};

// POST /settings/menu/{item_id}/stock
struct StockForm {
    // Signed, so a negative quantity fits the type and reaches the handler as such.
    std::int64_t stock_qty = 0;

    static constexpr std::string_view record_name = "StockForm";
    static auto fields() {
        return std::tuple{field("stock_qty", &StockForm::stock_qty)};
    }
};

// POST /settings/menu/starter
struct StarterTemplateForm {
    // A key into a set of templates this record knows nothing about; an unknown or empty key is
    // still a well-formed record.
    std::string template_key;

    static constexpr std::string_view record_name = "StarterTemplateForm";
    static auto fields() {
        return std::tuple{field("template_key", &StarterTemplateForm::template_key)};
    }
};

// POST /settings/options/group
struct OptionGroupForm {
    // The item is named in the body, not in the route as with the stock form. The initial 0 is
    // just a defined start value, not proof that an item was given.
    std::int64_t menu_item_id = 0;
    std::string title;
    // Signed and unchecked, so 0 and negative limits can be represented.
    std::int64_t max_select = 0;

    static constexpr std::string_view record_name = "OptionGroupForm";
    static auto fields() {
        return std::tuple{field("menu_item_id", &OptionGroupForm::menu_item_id),
                          field("title", &OptionGroupForm::title),
                          field("max_select", &OptionGroupForm::max_select)};
    }
};

// POST /settings/options/item
struct OptionItemForm {
    // Refers to an option group by id; that the group exists has to be looked up.
    std::int64_t group_id = 0;
    std::string name;
    // An amount on top of the item's price, in the same units as MenuItemForm::price.
    double extra_price = 0;

    static constexpr std::string_view record_name = "OptionItemForm";
    static auto fields() {
        return std::tuple{field("group_id", &OptionItemForm::group_id),
                          field("name", &OptionItemForm::name),
                          field("extra_price", &OptionItemForm::extra_price)};
    }
};

// POST /settings/options/quick
struct QuickOptionsForm {
    // Pairs the item with a template key in one post, where OptionGroupForm and OptionItemForm
    // build up options piece by piece.
    std::int64_t menu_item_id = 0;
    std::string template_key;

    static constexpr std::string_view record_name = "QuickOptionsForm";
    static auto fields() {
        return std::tuple{field("menu_item_id", &QuickOptionsForm::menu_item_id),
                          field("template_key", &QuickOptionsForm::template_key)};
    }
};

// POST /settings/stations/add, /settings/custom-section/add
struct NameForm {
    // Same shape and key as PaymentMethodForm, but without texts_as_sent. Merging the two types
    // would change how one of them takes in its text.
    std::string name;

    static constexpr std::string_view record_name = "NameForm";
    static auto fields() {
        return std::tuple{field("name", &NameForm::name)};
    }
};

// POST /settings/payments/add: the name as typed, so that a hidden or direction-changing
// character is refused with the reason instead of dropped into a look-alike of another method.
struct PaymentMethodForm {
    std::string name;
    // Needed because intake_field exempts the keys "method" and "payment_method", while this
    // form's key is "name" and would otherwise be cleaned by intake_name.
    static constexpr bool texts_as_sent = true;

    static constexpr std::string_view record_name = "PaymentMethodForm";
    static auto fields() {
        return std::tuple{field("name", &PaymentMethodForm::name)};
    }
};

// POST /settings/stations/rename
struct StationRenameForm {
    // The station is chosen by id, so the name below is the new one and the old name is not
    // needed.
    std::int64_t id = 0;
    std::string name;

    static constexpr std::string_view record_name = "StationRenameForm";
    static auto fields() {
        return std::tuple{field("id", &StationRenameForm::id),
                          field("name", &StationRenameForm::name)};
    }
};

// POST /settings/staff/add
struct StaffAddForm {
    std::string name;
    std::string role;
    // Text and not a number, so leading zeros survive: "0042" stays four characters.
    std::optional<std::string> pin;

    static constexpr std::string_view record_name = "StaffAddForm";
    static auto fields() {
        return std::tuple{field("name", &StaffAddForm::name),
                          field("role", &StaffAddForm::role),
                          field("pin", &StaffAddForm::pin)};
    }
};

// POST /settings/staff/{staff_id}/role
struct StaffRoleForm {
    // The staff member comes from the route; the body brings just the new role and perhaps a pin.
    std::string role;
    std::optional<std::string> pin;

    static constexpr std::string_view record_name = "StaffRoleForm";
    static auto fields() {
        return std::tuple{field("role", &StaffRoleForm::role),
                          field("pin", &StaffRoleForm::pin)};
    }
};

// POST /settings/staff/{staff_id}/permissions
struct StaffPermissionsForm {
    std::string role;
    std::optional<std::string> pin;
    // The five can_ members are separate checkboxes. A right that was not ticked arrives as none,
    // so the form describes the full set of rights and not a list of changes.
    std::optional<std::string> can_pos;
    std::optional<std::string> can_online;
    std::optional<std::string> can_kds;
    std::optional<std::string> can_reports;
    std::optional<std::string> can_settings;

    static constexpr std::string_view record_name = "StaffPermissionsForm";
    static auto fields() {
        return std::tuple{field("role", &StaffPermissionsForm::role),
                          field("pin", &StaffPermissionsForm::pin),
                          field("can_pos", &StaffPermissionsForm::can_pos),
                          field("can_online", &StaffPermissionsForm::can_online),
                          field("can_kds", &StaffPermissionsForm::can_kds),
                          field("can_reports", &StaffPermissionsForm::can_reports),
                          field("can_settings", &StaffPermissionsForm::can_settings)};
    }
};

// POST /settings/tables/add
struct TableForm {
    std::string name;
    std::string zone;
    // Not limited here: zero and negative counts fit the type.
    std::int64_t seats = 0;

    static constexpr std::string_view record_name = "TableForm";
    static auto fields() {
        return std::tuple{field("name", &TableForm::name),
                          field("zone", &TableForm::zone),
                          field("seats", &TableForm::seats)};
    }
};

}  // namespace korvel::records
