// Starter menus: one of seven built-in menus added in one step, skipping names the menu already
// holds, plus six tables for a venue that has at most one. Only ever adds rows.
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "db/floor.hpp"
#include "db/menu.hpp"
#include "records/forms.hpp"
#include "routes/settings/frame.hpp"
#include "routes/settings/handlers.hpp"
#include "util/trim.hpp"

namespace korvel::routes::settings {

namespace {

// One row of a built-in menu. The name doubles as the key for skipping items the venue already
// has, so changing a name here makes the item count as new for venues that hold the old one.
struct StarterItem {
    const char* name;
    const char* category;
    // In cents, so 7500 stands for 75.00.
    std::int64_t price_cents;
    const char* station;
};

// Items are tied to their station by its text, so the tables below use these constants to spell
// each station the same way throughout. Nothing here checks that the venue has stations of these
// names.
constexpr const char* K = "Kitchen";
constexpr const char* B = "Bar";
constexpr const char* P = "Pastry";

// Names must be distinct within each of these lists: the handler collects the taken names once,
// before it inserts, so a name listed twice would be added twice.
const StarterItem kCafe[] = {
    {"Espresso", "Sıcak Kahveler", 7500, B},
    {"Double Espresso", "Sıcak Kahveler", 9500, B},
    {"Americano", "Sıcak Kahveler", 9000, B},
    {"Caffe Latte", "Sıcak Kahveler", 11000, B},
    {"Cappuccino", "Sıcak Kahveler", 11000, B},
    {"Flat White", "Sıcak Kahveler", 11500, B},
    {"Türk Kahvesi", "Sıcak Kahveler", 7000, B},
    {"Demleme Çay", "Sıcak Kahveler", 3500, B},
    {"Iced Latte", "Soğuk İçecekler", 12000, B},
    {"Iced Americano", "Soğuk İçecekler", 10500, B},
    {"Ev Yapımı Limonata", "Soğuk İçecekler", 9500, B},
    {"Çilekli Frozen", "Soğuk İçecekler", 13000, B},
    {"San Sebastian Cheesecake", "Tatlılar", 16500, P},
    {"Tiramisu", "Tatlılar", 15500, P},
    {"Mozaik Pasta", "Tatlılar", 13500, P},
    {"Tereyağlı Kruvasan", "Atıştırmalıklar", 9500, P},
    {"Kaşarlı Tost", "Atıştırmalıklar", 13000, K},
    {"Sandviç", "Atıştırmalıklar", 15000, K},
};

// A portion size such as "(2'li)" is part of the name and so takes part in the comparison with
// names already on the menu.
const StarterItem kRestaurant[] = {
    {"Mercimek Çorbası", "Çorbalar", 9500, K},
    {"Ezogelin Çorbası", "Çorbalar", 9500, K},
    {"Kelle Paça", "Çorbalar", 18000, K},
    {"Humus", "Mezeler", 11000, K},
    {"Haydari", "Mezeler", 9500, K},
    {"İçli Köfte (2'li)", "Ara Sıcaklar", 14000, K},
    {"Adana Kebap", "Kebaplar", 32000, K},
    {"Urfa Kebap", "Kebaplar", 32000, K},
    {"İskender Kebap", "Kebaplar", 36000, K},
    {"Tavuk Şiş", "Kebaplar", 26000, K},
    {"Karışık Izgara", "Kebaplar", 49000, K},
    {"Lahmacun", "Pide & Lahmacun", 11000, K},
    {"Kuşbaşılı Kaşarlı Pide", "Pide & Lahmacun", 26000, K},
    {"Çoban Salata", "Salatalar", 12000, K},
    {"Künefe", "Tatlılar", 17000, P},
    {"Fıstıklı Baklava", "Tatlılar", 19000, P},
    {"Yayık Ayran", "İçecekler", 6000, B},
    {"Şalgam Suyu", "İçecekler", 5500, B},
};

// Some names stand in several lists at different prices: "Tiramisu" is 16000 here and 15500 in
// kCafe. A venue that adds both menus keeps the item and the price that came first.
const StarterItem kPizzeria[] = {
    {"Margherita Pizza", "Pizzalar", 26000, K},
    {"Pepperoni Pizza", "Pizzalar", 31000, K},
    {"Karışık Pizza", "Pizzalar", 33000, K},
    {"4 Peynirli Pizza", "Pizzalar", 31000, K},
    {"Mantarlı & Trüflü Pizza", "Pizzalar", 32000, K},
    {"Tavuklu Barbekü Pizza", "Pizzalar", 30000, K},
    {"Penne Arrabbiata", "Makarnalar", 23000, K},
    {"Fettuccine Alfredo", "Makarnalar", 26000, K},
    {"Spaghetti Bolognese", "Makarnalar", 25000, K},
    {"Sezar Salata", "Salatalar", 21000, K},
    {"Sarımsaklı Ekmek", "Yan Ürünler", 9500, K},
    {"Tiramisu", "Tatlılar", 16000, P},
    {"Sufle", "Tatlılar", 15500, P},
    {"Kola (33 cl.)", "İçecekler", 7000, B},
    {"Soğuk Çay", "İçecekler", 6500, B},
    {"Soda / Limonlu Soda", "İçecekler", 4500, B},
};

const StarterItem kSteakhouse[] = {
    {"Soğan Çiçeği", "Başlangıçlar", 16000, K},
    {"Dana Carpaccio", "Başlangıçlar", 28000, K},
    {"Antrikot Steak (250 gr)", "Et & Steak", 56000, K},
    {"Bonfile (220 gr)", "Et & Steak", 64000, K},
    {"T-Bone Steak", "Et & Steak", 79000, K},
    {"Dallas Steak", "Et & Steak", 72000, K},
    {"Kuzu Pirzola", "Et & Steak", 54000, K},
    {"Izgara Köfte", "Ana Yemekler", 31000, K},
    {"Piliç Izgara", "Ana Yemekler", 27000, K},
    {"Trüflü Patates Püresi", "Yan Ürünler", 11000, K},
    {"Kremalı Ispanak", "Yan Ürünler", 11500, K},
    {"Roka Parmesan Salata", "Salatalar", 15000, K},
    {"Katmer", "Tatlılar", 18500, P},
    {"Kola (33 cl.)", "İçecekler", 7000, B},
    {"Taze Portakal Suyu", "İçecekler", 9500, B},
    {"Su (75 cl.)", "İçecekler", 5500, B},
};

// "Kola / Gazoz" and the "Kola (33 cl.)" of other lists are different names, so a venue that adds
// both menus gets both drinks.
const StarterItem kSeafood[] = {
    {"Deniz Börülcesi", "Soğuk Mezeler", 13000, K},
    {"Girit Ezmesi", "Soğuk Mezeler", 13500, K},
    {"Ahtapot Salatası", "Soğuk Mezeler", 29000, K},
    {"Kalamar Tava", "Ara Sıcaklar", 28000, K},
    {"Tereyağlı Karides Güveç", "Ara Sıcaklar", 31000, K},
    {"Paçanga Böreği", "Ara Sıcaklar", 14500, K},
    {"Izgara Levrek", "Balıklar", 39000, K},
    {"Izgara Çipura", "Balıklar", 38000, K},
    {"Somon Izgara", "Balıklar", 44000, K},
    {"Hamsi Tava", "Balıklar", 27000, K},
    {"Balık Ekmek", "Balıklar", 22000, K},
    {"Roka & Kırmızı Soğan Salata", "Salatalar", 12500, K},
    {"Tahinli Helva (Fırın)", "Tatlılar", 13500, P},
    {"Şalgam Suyu", "İçecekler", 5500, B},
    {"Kola / Gazoz", "İçecekler", 7000, B},
    {"Soda", "İçecekler", 4000, B},
};

// "Demleme Çay" and "Türk Kahvesi" are in kCafe too, under another category; after the café menu
// they are skipped here and stay where they were.
const StarterItem kBreakfast[] = {
    {"Serpme Kahvaltı (Kişi Başı)", "Kahvaltılar", 36000, K},
    {"Kahvaltı Tabağı", "Kahvaltılar", 25000, K},
    {"Menemen", "Sıcak Kahvaltılıklar", 14500, K},
    {"Sucuklu Yumurta", "Sıcak Kahvaltılıklar", 17000, K},
    {"Mıhlama / Kuymak", "Sıcak Kahvaltılıklar", 19000, K},
    {"Sigara Böreği (6'lı)", "Börek & Gözleme", 11500, K},
    {"Su Böreği", "Börek & Gözleme", 13500, K},
    {"Kıymalı Börek", "Börek & Gözleme", 14000, K},
    {"Peynirli Gözleme", "Börek & Gözleme", 13500, K},
    {"Patatesli Gözleme", "Börek & Gözleme", 13000, K},
    {"Ezogelin Çorbası", "Çorbalar", 9500, K},
    {"Kuru Fasulye & Pilav", "Ev Yemekleri", 21000, K},
    {"İzmir Köfte", "Ev Yemekleri", 25000, K},
    {"Sütlaç", "Tatlılar", 12000, P},
    {"Demleme Çay", "İçecekler", 3000, B},
    {"Türk Kahvesi", "İçecekler", 7000, B},
};

const StarterItem kBurger[] = {
    {"Klasik Burger", "Burgerler", 25000, K},
    {"Cheeseburger", "Burgerler", 27000, K},
    {"Double Smash Burger", "Burgerler", 34000, K},
    {"BBQ Bacon Burger", "Burgerler", 31000, K},
    {"Çıtır Tavuk Burger", "Burgerler", 23000, K},
    {"Tavuk Wrap", "Dürümler", 22000, K},
    {"Çıtır Tavuk Tenders (6'lı)", "Çıtırlar", 19000, K},
    {"Tavuk Kanat (8'li)", "Çıtırlar", 24000, K},
    {"Patates Kızartması (Büyük)", "Yan Ürünler", 9500, K},
    {"Baharatlı Elma Dilim Patates", "Yan Ürünler", 10500, K},
    {"Soğan Halkası (8'li)", "Yan Ürünler", 9000, K},
    {"Mozzarella Sticks (5'li)", "Yan Ürünler", 13000, K},
    {"Sufle", "Tatlılar", 14000, P},
    {"Kola (33 cl.)", "İçecekler", 7000, B},
    {"Ayran", "İçecekler", 5500, B},
    {"Çikolatalı Milkshake", "İçecekler", 13500, B},
};

// Returns a view of a static table, so nothing is copied and the result stays valid for the whole
// run. The span takes its length from the array, which lets the lists differ in size: kCafe has 18
// rows, kPizzeria 16.
std::span<const StarterItem> starter_for(std::string_view key) {
    if (key == "cafe") return kCafe;
    if (key == "restaurant") return kRestaurant;
    if (key == "pizzeria") return kPizzeria;
    if (key == "steakhouse") return kSteakhouse;
    if (key == "seafood") return kSeafood;
    if (key == "breakfast") return kBreakfast;
    // No key is refused. The burger menu answers for its own key and for an empty or unknown one
    // alike, so a new list needs its own line above this.
    return kBurger;
}

// Folds only A to Z and leaves the bytes of other letters alone, which keeps UTF-8 text whole
// whatever the locale. "ÇOBAN SALATA" and "Çoban Salata" both become "Çoban salata", but "çoban
// salata" stays different because Ç and ç are not folded.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

// Adds the chosen menu and, where there are few tables, a first set of them. The form is read
// before the right is checked, but the database is opened only after both have passed.
http::Response menu_starter_template(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = app::extract_form<records::StarterTemplateForm>(req);
    if (!form) return form.failure;
    if (!can_settings(*state, req)) return manager_required();
    db::Db db = accounts::request_db(*state, req);

    // The folded names already on the menu, compared on the name alone: an item in another
    // category or at another price still blocks the starter item.
    std::set<std::string> taken;
    quietly([&] {
        // Stored names are trimmed and folded the same way as the lookup below expects, so "
        // TIRAMISU " on the menu keeps "Tiramisu" from being added.
        for (const db::MenuItem& m : db::load_menu(db)) taken.insert(ascii_lower(util::trim(m.name)));
    });
    // The key is trimmed but not folded: " cafe " gives the café list, whereas "Cafe" falls
    // through to the burgers.
    for (const StarterItem& item : starter_for(util::trim(form->template_key))) {
        // Starter names are folded but not trimmed, so they must be written in the tables without
        // outer spaces.
        if (taken.count(ascii_lower(item.name))) continue;
        // Each item is inserted by its own call, so the rows are not one unit that is added or
        // dropped together.
        quietly([&] {
            db::insert_menu_item(db, item.name, item.category, item.price_cents,
                                 std::string(item.station), "");
        });
    }

    // Starts as true and keeps that value if the list below throws before the assignment.
    bool few_tables = true;
    // The list also holds the custom buttons, which the settings page splits out of the same
    // result, so they count towards the limit of one.
    quietly([&] { few_tables = db::list_floor_tables(db).size() <= 1; });
    if (few_tables) {
        // Adds "Masa 1" to "Masa 6" without comparing names, so a venue that already had one table
        // ends up with seven when all six go in.
        for (int n = 1; n <= 6; ++n)
            quietly([&] { db::insert_table(db, "Masa " + std::to_string(n), "Salon", 4); });
        // Sent only when this branch has run, since otherwise the tables were not touched.
        sync::spawn_config_push(*state, req, db, "tables");
    }
    // Sent on each completed request, even when all names were taken and no item was added.
    sync::spawn_config_push(*state, req, db, "menu");
    return http::Response::see_other("/settings?tab=menu");
}

}  // namespace korvel::routes::settings
