// Interface translations. The page templates are written in English; on a Turkish page this
// script rewrites their texts from the dictionary below, at load and for every element that is
// added later (cart and table fragments, dialogs built at run time). Elements may also carry
// their own texts in data-tr / data-en. Loaded before the other page scripts, not deferred.
(function () {
  "use strict";

  // English interface text -> Turkish. Compared with the trimmed text.
  var exact = {
    // Navigation & Home
    "Terminal": "Terminal",
    "Online": "Online Sipariş",
    "Kitchen": "Mutfak",
    "Reports": "Raporlar",
    "Cash Register": "Kasa",
    "Open Tabs": "Açık Hesaplar",
    "Open Tabs (Receivable)": "Açık Hesap (Alacak)",
    "Customer Open Balances": "Açık Hesap Müşteri Bakiyeleri",
    "Total Open Balance": "Toplam Açık Bakiye",
    "Open Tab Count": "Açık Hesap Adedi",
    "Registered Customers": "Kayıtlı Müşteriler",
    "Customer Balances": "Müşteri Bakiyeleri",
    "Open & Settled Tabs": "Açık & Kapanan Hesaplar",
    "Customer Name": "Müşteri Adı",
    "Phone": "Telefon",
    "Open Balance": "Açık Bakiye",
    "Paid": "Ödenen",
    "Remaining": "Kalan",
    "Settle Payment": "Tahsil Et",
    "Refunded": "İade edildi",
    "Voided": "İptal edildi",
    "Open Cash Register": "Kasa Aç",
    "Close Cash Register": "Kasa Kapat",
    "Cash Register History": "Kasa Geçmişi",
    "Closing Cash": "Kapanış Tutarı",
    "Opened At": "Açılış Zamanı",
    "Closed At": "Kapanış",
    "Settings": "Ayarlar",
    "All": "Tümü",
    "Customize": "Özelleştir",
    "Order History": "Sipariş Geçmişi",
    "Refresh": "Yenile",
    "Refreshed": "Yenilendi",
    "← Tables & Custom": "← Masalar & Özel",
    // POS Tables & Menu
    "MENU": "MENÜ",
    "CUSTOM": "ÖZEL",
    "READY": "HAZIR",
    "Ready": "Hazır",
    "Available": "Müsait",
    // Cart / Payment Basket
    "PAYMENT BASKET": "ADİSYON / SEPET",
    "Empty": "Boş",
    "+ note": "+ not",
    "Click to add note or edit quantity": "Not eklemek veya adedi düzenlemek için tıklayın",
    "Click to edit custom quantity & note": "Adet ve notu düzenlemek için tıklayın",
    "Discount, Tip, Guest & Note": "İndirim, Bahşiş, Müşteri ve Not",
    "Transfer or Merge Table/Room": "Masa / Oda Aktar veya Birleştir",
    "Print Check / Receipt": "Adisyon / Fiş Yazdır",
    "Remove item": "Ürünü kaldır",
    "Decrease quantity": "Adedi azalt",
    "Increase quantity": "Adedi artır",
    "Subtotal": "Ara Toplam",
    "Discount": "İndirim",
    "Tip / Service": "Bahşiş / Servis",
    "Total": "Toplam",
    "Remaining Due": "Kalan Tutar",
    "Pay & Close": "Ödeme Al & Kapat",
    "Cancel": "İptal",
    "Add to Basket": "Sepete Ekle",
    "Apply": "Uygula",
    "Remove": "Kaldır",
    "Done": "Tamam",
    "Confirm": "Onayla",
    "Reset Defaults": "Varsayılana Dön",
    "Customize Item": "Ürünü Özelleştir",
    // Modals
    "Complete Payment": "Ödemeyi Tamamla",
    "Remaining due:": "Kalan tutar:",
    "Change due:": "Para üstü:",
    "0 — Custom": "0 — Serbest Tutar",
    "1 — Full": "1 — Tamamı",
    "Pay Amount (Partial / Split Supported)": "Ödenecek Tutar (Parçalı Ödeme Yapılabilir)",
    "Full": "Tamamı",
    "Cash Tendered (Change Calculator)": "Verilen Nakit (Para Üstü Hesabı)",
    "Exact": "Tam Tutar",
    "Order #": "Sipariş #",
    "Table / Room": "Masa / Oda",
    "Server": "Personel",
    "Method": "Yöntem",
    "Amount": "Tutar",
    "Status": "Durum",
    "Receipt": "Fiş",
    "Loading payments...": "Ödemeler yükleniyor...",
    "Failed to load payments.": "Ödemeler yüklenemedi.",
    "No payments recorded yet.": "Henüz kayıtlı ödeme yok.",
    "Print": "Yazdır",
    "Refund": "İade",
    "closed": "kapalı",
    "refunded": "iade edildi",
    "open": "açık",
    "kitchen": "mutfak",
    "ready": "hazır",
    "voided": "iptal edildi",
    "Card": "Kart",
    "Void / Cancel Order?": "Sipariş İptal Edilsin mi?",
    "Keep Order": "Vazgeç",
    "Void Order": "Siparişi İptal Et",
    "Give Back to the Guest": "Müşteriye Geri Verin",
    "Edit Item Quantity": "Ürün Adedini Düzenle",
    "Kitchen Note for this Item": "Mutfak Notu",
    "Transfer or Merge Table / Room": "Masa / Oda Aktar veya Birleştir",
    "Select Destination Table / Room": "Aktarılacak Masa / Oda",
    "This will delete the active unpaid order and free the table/room.": "Bu işlem ödenmemiş siparişi silecek ve masayı / odayı boşaltacak.",
    "Authentication required to switch to": "Geçiş yapmak için kimlik doğrulaması gerekli:",
    "Enter PIN": "PIN Girin",
    "Leave blank to keep": "Değiştirmemek için boş bırakın",
    "Cash given...": "Verilen nakit...",
    "Split count": "Hesabı Böl",
    "No other payment methods enabled. Enable them in Settings → Payment Methods.": "Başka ödeme yöntemi açık değil. Ayarlar → Ödeme Yöntemleri bölümünden açabilirsiniz.",
    "Order Options, Discount & Guest": "Sipariş Ayrıntıları, İndirim ve Müşteri",
    "Discount (%)": "İndirim (%)",
    "Tip / Service Charge (Amount)": "Bahşiş / Servis Ücreti (Tutar)",
    "Guest / Customer Name (Hotel or Takeaway)": "Müşteri Adı (Oda / Paket Servis)",
    "Kitchen / Order Note": "Mutfak / Sipariş Notu",
    "Show Zone & Seats": "Bölge ve Kişi Sayısını Göster",
    "Zone Button Size": "Bölge Butonu Boyutu",
    "Korvel Modules": "Korvel Modülleri",
    "Home": "Ana Sayfa",
    "← Home": "← Ana Sayfa",
    "Back to Home": "Ana Sayfaya Dön",
    "Sign Out": "Çıkış Yap",
    "Switch Business / Sign Out": "İşletme Değiştir / Çıkış Yap",
    "Local SQLite + Lightweight Cloud API Sync": "Yerel Veritabanı + Bulut Senkronizasyonu",
    "Active Order": "Aktif Sipariş",
    "SOLD OUT": "TÜKENDİ",
    "Custom Section": "Özel Bölüm",
    "Cash Register Sections": "Kasa Bölümleri",
    "OPEN": "AÇIK",
    "CLOSED": "KAPALI",
    "Active kitchen tickets": "Aktif mutfak fişleri",
    "Alert minutes": "Alarm dakikası",
    "Warning minutes": "Uyarı dakikası",
    "Prep-time SLA thresholds in minutes": "Hazırlık süresi sınırları (dakika)",
    "Bar": "Bar",
    "— Order Pickup Screen": "— Sipariş Teslim Ekranı",
    "Order Status Display": "Sipariş Durum Ekranı",
    "LIVE": "CANLI",
    "Preparing": "Hazırlanıyor",
    "Ready for Pickup": "Teslime Hazır",
    "No orders preparing right now.": "Şu anda hazırlanan sipariş yok.",
    "No orders ready yet.": "Henüz hazır sipariş yok.",
    "Online Storefront Controls and Platform Integrations": "Online Sipariş Sayfası ve Platform Entegrasyonları",
    "Korvel Web (/order) — Connected": "Korvel Web (/order) — Bağlı",
    "Korvel Web (Connected)": "Korvel Web (Bağlı)",
    "Yemeksepeti (Not connected)": "Yemeksepeti (Bağlı değil)",
    "Yemeksepeti — Not connected yet": "Yemeksepeti — Henüz bağlı değil",
    "Migros Yemek (Not connected)": "Migros Yemek (Bağlı değil)",
    "Migros Yemek — Not connected yet": "Migros Yemek — Henüz bağlı değil",
    "Trendyol Go Yemek / Uber Eats (Not connected)": "Trendyol Go Yemek / Uber Eats (Bağlı değil)",
    "Trendyol Go Yemek (Uber) — Not connected yet": "Trendyol Go Yemek (Uber) — Henüz bağlı değil",
    "Open • 30 min": "Açık • 30 dk",
    "NEW": "YENİ",
    "Menu & Station Routing": "Menü ve Mutfak İstasyonları",
    "Menu & Stations": "Menü ve İstasyonlar",
    "Personnel & Module Permissions": "Personel ve Modül Yetkileri",
    "Personnel & Permissions": "Personel ve Yetkiler",
    "Printers & Devices": "Yazıcılar ve Cihazlar",
    "Tables, QR & Custom": "Masalar, QR Kod ve Özel Bölüm",
    "Tables, Rooms, QR & Custom Section": "Masalar, Odalar, QR ve Özel Bölüm",
    "VENUE & RECEIPT PROFILE": "İŞLETME VE FİŞ BİLGİLERİ",
    "THEME & APPEARANCE": "TEMA VE GÖRÜNÜM",
    "LOCAL BACKUP": "YEREL YEDEK",
    "Pending Outbox Events": "Senkronizasyon Bekleyen Kayıtlar",
    "Venue ID (KORVEL_VENUE_ID)": "İşletme ID (KORVEL_VENUE_ID)",
    "Monitor local SQLite outbox queue and Korvel Cloud API synchronization.": "Bu bilgisayardaki kayıtların Korvel Bulut ile senkronizasyonunu izleyin.",
    "Manage dining areas, launch table QR self-order links, and configure optional quick-service channels.": "Salonları ve masaları yönetin, masaların QR sipariş bağlantılarını açın ve isteğe bağlı hızlı servis kanallarını ayarlayın.",
    "Quick service channels shown at the top of the POS Terminal (e.g. Packet Service, Gel Al, Self Service).": "Terminalin üstünde gösterilen hızlı servis kanalları (örn. Paket Servis, Gel-Al, Self Servis).",
    "Product Name": "Ürün Adı",
    "Zone": "Bölge",
    "Table": "Masa",
    "Table / Room Name": "Masa / Oda Adı",
    "Seats": "Kişi",
    "Role": "Yazıcı Görevi",
    "Route Station": "Hazırlık İstasyonu",
    "Route:": "İstasyon:",
    "Selection Type": "Seçim Türü",
    "Single Choice": "Tek Seçim",
    "Multi-Select": "Çoklu Seçim",
    "New Option Group": "Yeni Seçenek Grubu",
    "Quick Add Template:": "Hazır Şablon Ekle:",
    "No option groups yet. Use Quick Add Templates or add a custom group above.": "Henüz seçenek grubu yok. Hazır şablonları kullanın veya yukarıdan yeni bir grup ekleyin.",
    "Sub-item (e.g. Extra Cheese)": "Seçenek (örn. Ekstra Peynir)",
    "Remove choice": "Seçeneği kaldır",
    "Filter products...": "Ürünleri filtrele...",
    "Search category...": "Kategori ara...",
    "Mark Sold Out": "Tükendi Yap",
    "Mark In Stock": "Satışa Aç",
    "Pause": "Durdur",
    "Activate": "Etkinleştir",
    "Select Windows Printer": "Windows Yazıcısı Seçin",
    "Windows Printer Name": "Windows Yazıcı Adı",
    "Print Role": "Yazıcı Görevi",
    "Paper": "Kâğıt",
    "Paper Width": "Kâğıt Genişliği",
    "Target Printers": "Kullanılacak Yazıcılar",
    "Remove Printer": "Yazıcıyı Kaldır",
    "No printers added yet. Select a Windows printer above to enable automatic printing.": "Henüz yazıcı eklenmedi. Otomatik yazdırmayı etkinleştirmek için yukarıdan bir Windows yazıcısı seçin.",
    "No printers configured": "Tanımlı yazıcı yok",
    "Save Printer & Auto-Print": "Yazıcı ve Otomatik Yazdırmayı Kaydet",
    "Receipt and Ticket Types": "Fiş Türleri",
    "Receipt (On Pay)": "Fiş (Ödeme Alınınca)",
    "Receipt Preview": "Fiş Önizleme",
    "Preview": "Önizleme",
    "Test": "Test",
    "Kitchen Ticket": "Mutfak Fişi",
    "Kitchen (Food Ticket)": "Mutfak (Yemek Fişi)",
    "Pastry (Desserts)": "Pastane (Tatlılar)",
    "Pastry (Desserts Ticket)": "Pastane (Tatlı Fişi)",
    "Online Order Ticket": "Online Sipariş Fişi",
    "Payment Receipt": "Ödeme Fişi",
    "Split Payment Receipt": "Parçalı Ödeme Fişi",
    "General Z-Report": "Genel Z-Raporu",
    "Individual Z-Report": "Personel Z-Raporu",
    "Item Void Ticket": "Ürün İptal Fişi",
    "Table Void Ticket": "Masa İptal Fişi",
    "Split by category": "Kategoriye göre böl",
    "Print remaining items under “Other Items”": "Kalan ürünleri “Diğer Ürünler” altında yazdır",
    "When category splitting is active, prints remaining order items below under Other Items.": "Kategoriye göre bölme açıkken kalan ürünleri altta “Diğer Ürünler” başlığıyla yazdırır.",
    "Ticket layout style": "Fiş düzeni",
    "Ticket printed when items are sent to the kitchen or bar from POS / QR.": "Ürünler terminalden veya QR menüden mutfağa ya da bara gönderildiğinde yazdırılan fiş.",
    "Printers": "Yazıcılar",
    "Void": "İptal",
    "Enter Staff Password / PIN": "Personel Şifresi / PIN Girin",
    "Password / PIN": "Şifre / PIN",
    "Unlock": "Kilidi Aç",
    "Incorrect password / PIN.": "Hatalı şifre / PIN.",
    // Customizer
    "Customize POS Terminal": "Terminali Özelleştir",
    "Table / Room Size": "Masa / Oda Boyutu",
    "Table Columns": "Masa Sütun Sayısı",
    "Card Corners": "Kart Köşeleri",
    "Sharp": "Köşeli",
    "Soft": "Hafif Yuvarlak",
    "Round": "Yuvarlak",
    "Table Font Size": "Masa Yazı Boyutu",
    "Small": "Küçük",
    "Normal": "Normal",
    "Show Custom Strip": "Özel Bölümü Göster",
    "Highlight Occupied": "Dolu Masaları Vurgula",
    "Show Zone Tabs": "Bölge Sekmelerini Göster",
    "Menu Button Size": "Menü Butonu Boyutu",
    "Basket Width": "Sepet Genişliği",
    "Basket Position": "Sepet Konumu",
    "Menu Columns": "Menü Sütun Sayısı",
    "Basket Density": "Sepet Görünümü",
    "Show Menu Category": "Menü Kategorisini Göster",
    "Show Menu Prices": "Menü Fiyatlarını Göster",
    "Compact": "Küçük",
    "Balanced": "Orta",
    "Large": "Büyük",
    "Narrow": "Dar",
    "Standard": "Standart",
    "Wide": "Geniş",
    "Left": "Sol",
    "Right": "Sağ",
    "Auto": "Otomatik",
    // KDS
    "Kitchen Display": "Mutfak Ekranı",
    "Kitchen & Bar Display (Live)": "Mutfak ve Bar Ekranı (Canlı)",
    "All Stations": "Tüm İstasyonlar",
    "Kitchen (Food)": "Mutfak (Yemek)",
    "Bar (Drinks)": "Bar (İçecek)",
    "Pastry": "Pastane",
    "Warn": "Uyarı",
    "Alert": "Alarm",
    "Pickup Screen": "Teslim Ekranı",
    "Mark Ready": "Hazır",
    "No Active Kitchen Tickets": "Aktif Mutfak Fişi Yok",
    "New orders sent from the POS terminal or online channels will appear here automatically with live prep timers.": "Terminalden veya online kanallardan gelen yeni siparişler hazırlık süresiyle birlikte burada kendiliğinden görünür.",
    "No active kitchen tickets right now. New orders sent from the POS terminal will appear here automatically.": "Şu anda aktif mutfak fişi yok. Terminalden gönderilen yeni siparişler burada kendiliğinden görünür.",
    // Support
    "Support": "Destek",
    "Support Ticket": "Destek Talebi",
    "Submit Support Ticket": "Destek Talebi Oluştur",
    "Subject": "Konu",
    "Details / Note": "Açıklama",
    "Send Ticket": "Talebi Gönder",
    "Close": "Kapat",
    // Reports
    "General Overview": "Genel Bakış",
    "Payment Reports": "Ödeme Raporları",
    "Product Reports": "Ürün Raporları",
    "Recent Orders": "Son Siparişler",
    "Cash Register / Shift": "Kasa / Vardiya",
    "Z-Report": "Z-Raporu",
    "Export CSV": "CSV Olarak İndir",
    "General Reports": "Genel Raporlar",
    "Orders & Revenue": "Siparişler ve Ciro",
    "Total Orders": "Toplam Sipariş",
    "Total Revenue (Gross)": "Toplam Ciro (Brüt)",
    "Average Basket": "Ortalama Adisyon",
    "Refunds / Discounts": "İadeler / İndirimler",
    "Cloud Sync Queue": "Senkronizasyon Kuyruğu",
    "Payments": "Ödemeler",
    "Cash": "Nakit",
    "Credit / Debit Card": "Kredi / Banka Kartı",
    "Other / Split": "Diğer / Parçalı",
    "Cash Drawer / Shift": "Kasa / Vardiya",
    "Shift Status": "Vardiya Durumu",
    "Opening Float": "Açılış Tutarı",
    "Cash Sales (Shift)": "Nakit Satış (Vardiya)",
    "Expected in Drawer": "Kasada Olması Gereken",
    "Payment Breakdown": "Ödeme Dağılımı",
    "Top Selling Items": "En Çok Satan Ürünler",
    "Top Selling Products": "En Çok Satan Ürünler",
    "Payment Summary": "Ödeme Özeti",
    "Payment Methods": "Ödeme Yöntemleri",
    "Recent Closed Orders": "Son Kapanan Siparişler",
    "No closed payments yet.": "Henüz ödeme alınmadı.",
    "No sold items yet.": "Henüz satılan ürün yok.",
    "Orders": "Siparişler",
    "Product": "Ürün",
    "Qty": "Adet",
    "Revenue": "Ciro",
    "Payment": "Ödeme",
    "View": "Göster",
    "Pay by Items": "Ürün Seçerek Öde",
    "Select Items": "Ürün Seçin",
    "Cashier / Responsible Staff": "Kasiyer / Sorumlu Personel",
    "Starting Cash Float": "Açılış Tutarı",
    "Actual Counted Cash": "Sayılan Nakit",
    "Cash Sales (This Shift)": "Nakit Satış (Vardiya)",
    "Staff": "Personel",
    "Local Database Backup": "Yerel Veritabanı Yedeği",
    "Download Backup (.db)": "Yedeği İndir (.db)",
    "Restore Backup (.db)": "Yedeği Geri Yükle (.db)",
    // Online Orders
    "New Orders": "Yeni Siparişler",
    "Preparing / Dispatch": "Hazırlanan / Kuryeye Verilecek",
    "Deliver / Completed": "Teslim Edilen / Tamamlanan",
    "Restaurant Status": "Restoran Durumu",
    "Restaurant Settings": "Restoran Ayarları",
    "Open": "Açık",
    "Closed": "Kapalı",
    "On": "Açık",
    "Off": "Kapalı",
    "20 min": "20 dk",
    "30 min": "30 dk",
    "45 min": "45 dk",
    "60 min": "60 dk",
    "Auto Accept": "Otomatik Onay",
    "Auto Dispatch": "Otomatik Kuryeye Ver",
    "Avg. Delivery Time": "Ort. Teslimat Süresi",
    "Courier Integration": "Kurye Entegrasyonu",
    "Storefront (/order)": "Online Sipariş Sayfası (/order)",
    "Detail": "Detay",
    "Accept": "Onayla",
    "Dispatch": "Kuryeye Ver",
    "Deliver": "Teslim Et",
    // Settings & Staff Permissions
    "Workspace": "İşletme",
    "Operations": "Operasyon",
    "Team": "Ekip",
    "General Settings": "Genel Ayarlar",
    "Save Profile": "Bilgileri Kaydet",
    "Venue / Business Name": "İşletme Adı",
    "Tax Rate (%)": "KDV Oranı (%)",
    "Currency Symbol": "Para Birimi Simgesi",
    "Receipt Footer Message": "Fiş Alt Yazısı",
    "Language / Dil": "Dil / Language",
    "Reset Theme": "Temayı Sıfırla",
    "Theme": "Tema",
    "Light": "Açık",
    "Warm Paper": "Krem Kâğıt",
    "Dark": "Koyu",
    "Midnight": "Gece",
    "Accent Color": "Vurgu Rengi",
    "Corner Style": "Köşe Görünümü",
    "Rounded": "Yuvarlak",
    "UI Scale": "Ekran Ölçeği",
    "Surface Mode": "Görünüm",
    "Crisp Light": "Beyaz",
    "General": "Genel",
    "Cloud & Sync": "Bulut ve Senkronizasyon",
    "Personnel & PINs": "Personel ve PIN'ler",
    "Roles are display labels; click the edit icon on any staff member to customize their module permissions and PIN.": "Roller yalnızca görünen adlardır; bir personelin modül yetkilerini ve PIN'ini değiştirmek için düzenle simgesine tıklayın.",
    "ADD PERSONNEL": "PERSONEL EKLE",
    "Worker Name": "Personel Adı",
    "Display Role": "Görev",
    "PIN (Optional)": "PIN (İsteğe Bağlı)",
    "Add": "Ekle",
    "Name": "Ad",
    "Display Role & PIN": "Görev ve PIN",
    "Module Access": "Modül Erişimi",
    "Actions": "İşlemler",
    "Edit Permissions": "Yetkileri Düzenle",
    "New PIN (Optional)": "Yeni PIN (İsteğe Bağlı)",
    "Terminal (POS)": "Terminal (POS)",
    "Online Orders": "Online Siparişler",
    "Kitchen (KDS)": "Mutfak (KDS)",
    "Remove Staff": "Personeli Kaldır",
    "Save Permissions": "Yetkileri Kaydet",
    "AUTO-PRINT SETTINGS": "OTOMATİK YAZDIRMA AYARLARI",
    "Execution & Auto-Print": "Yazıcı ve Otomatik Yazdırma",
    "Execute on Printer": "Kullanılacak Yazıcı",
    "Automatic (By Role / Default)": "Otomatik (Yazıcı Görevine Göre / Varsayılan)",
    "Windows Printers": "Windows Yazıcıları",
    "Auto-print this ticket": "Bu fişi otomatik yazdır",
    "Auto-Print This Ticket": "Bu Fişi Otomatik Yazdır",
    "Other": "Diğer",
    "Other Payment Methods": "Diğer Ödeme Yöntemleri",
    "OTHER PAYMENT METHODS": "DİĞER ÖDEME YÖNTEMLERİ",
    "ADD PAYMENT METHOD": "ÖDEME YÖNTEMİ EKLE",
    "Method Name": "Yöntem Adı",
    "+ Add Method": "+ Yöntem Ekle",
    "Remove Payment Method": "Ödeme Yöntemini Kaldır",
    "Back": "Geri",
    "Enable": "Etkinleştir",
    "Disable": "Devre Dışı Bırak",
    "Disabled": "Devre Dışı",
    "Active": "Aktif",
    "No alternative payment methods configured yet.": "Henüz başka ödeme yöntemi eklenmedi.",
    "Auto-Print Payment Receipt": "Ödeme Fişini Otomatik Yazdır",
    "Auto-Print Kitchen Ticket": "Mutfak Fişini Otomatik Yazdır",
    "Auto-Print Online / QR Ticket": "Online / QR Fişini Otomatik Yazdır",
    "Save Auto-Print Settings": "Otomatik Yazdırma Ayarlarını Kaydet",
    "Price": "Fiyat",
    "Station": "İstasyon",
    "Printer": "Yazıcı",
    "Platform Integration": "Platform Entegrasyonu",
    "Accept & Prepare": "Onayla ve Hazırla",
    "Dispatch / Ready": "Kuryeye Ver / Hazır",
    "Complete": "Tamamla",
    "Print Ticket": "Fiş Yazdır",
    "Cancel Order": "Siparişi İptal Et",
    // Recent additions & missing UI strings
    "No new orders.": "Yeni sipariş yok.",
    "Nothing preparing.": "Hazırlanan sipariş yok.",
    "No completed deliveries yet.": "Henüz tamamlanan teslimat yok.",
    "Void / Cancel Order": "Siparişi İptal Et",
    "Customize POS Screen UI": "Terminali Özelleştir",
    "Search menu...": "Menüde ara...",
    "Kitchen Note (Optional)": "Mutfak Notu (İsteğe Bağlı)",
    "Item": "Ürün",
    "(Unpaid Check)": "(Ödenmemiş Adisyon)",
    "Back to Terminal": "Terminale Dön",
    "Guest:": "Müşteri:",
    "Note:": "Not:",
    "Online Ordering": "Online Sipariş",
    "Open Now": "Şu An Açık",
    "Prepared fresh to order": "Siparişe özel taze hazırlanır",
    "Your Basket": "Sepetiniz",
    "Delivery": "Paket Servis",
    "Pickup": "Gel-Al",
    "Payment Method": "Ödeme Yöntemi",
    "Delivery / Kitchen Note": "Teslimat / Mutfak Notu",
    "Place Order": "Siparişi Ver",
    "Go to Checkout": "Ödemeye Geç",
    "Customizable options available": "Seçenekli ürün",
    "Dine-In Self Order": "Masadan QR Sipariş",
    "Table Order": "Masa Siparişi",
    "Table Ready": "Masa Hazır",
    "Direct to Kitchen": "Doğrudan Mutfağa",
    "Your Name (Optional)": "Adınız (İsteğe Bağlı)",
    "Send to Kitchen": "Mutfağa Gönder",
    "Create products, assign Kitchen (Food) or Bar (Drinks) routing, and configure option groups.": "Ürünleri oluşturun, Mutfak (Yemek) veya Bar (İçecek) yönlendirmesini seçin ve seçenek gruplarını ayarlayın.",
    "Enable or disable alternative payment methods shown under “Other” in the checkout modal. Cash and Card are always active.": "Ödeme ekranında “Diğer” altında gösterilen ödeme yöntemlerini açın veya kapatın. Nakit ve Kart her zaman açıktır.",
    "CUSTOM SECTION (OPTIONAL)": "ÖZEL BÖLÜM (İSTEĞE BAĞLI)",
    "Custom Button Name": "Özel Buton Adı",
    "+ Add": "+ Ekle",
    "Delete unused table/room": "Kullanılmayan masayı/odayı sil",
    "Delete unused custom button": "Kullanılmayan özel butonu sil",
    "Add Staff": "Personel Ekle",
    "ADD WINDOWS PRINTER": "WINDOWS YAZICISI EKLE",
    "+ Add & Activate": "+ Ekle ve Etkinleştir",
    "Enter Windows printer name": "Windows yazıcı adını girin",
    "Common Settings": "Ortak Ayarlar",
    "58mm Thermal": "58 mm Termal",
    "80mm Thermal": "80 mm Termal",
    "A4 Invoice": "A4 Fatura",
    "Classic": "Klasik",
    "Check": "Adisyon",
    "Category": "Kategori",
    "Cash & Report": "Kasa ve Rapor",
    "Cash Drawer Ticket": "Kasa Fişi",
    "Bar (Drinks Ticket)": "Bar (İçecek Fişi)",
    "Add a printer in Printers": "Yazıcılar bölümünden bir yazıcı ekleyin",
    "Order": "Sipariş",
    "ORDER NOTE": "SİPARİŞ NOTU",
    "OTHER ITEMS": "DİĞER ÜRÜNLER",
    "ITEM": "ÜRÜN",
    "Serve together": "Birlikte servis",
    "e.g. Mr. Aksoy / Takeaway": "Örn. Aksoy Bey / Paket",
    "e.g. Main Hall, Garden": "Örn. Ana Salon, Bahçe",
    "e.g. Table 5 or Room 103": "Örn. Masa 5 veya Oda 103",
    "e.g. Packet Service": "Örn. Paket Servis",
    "e.g. Multinet, Sodexo, Ticket, Havale...": "Örn. Multinet, Sodexo, Ticket, Havale...",
    "Slate": "Koyu Gri",
    "Emerald": "Zümrüt",
    "Ocean": "Okyanus",
    "Indigo": "Çivit",
    "Terracotta": "Kiremit",
    // Terminal dialogs and page labels without an entry
    "Transfer / Merge": "Aktar / Birleştir",
    "Search customer...": "Müşteri ara...",
    "Delivery Address": "Teslimat Adresi",
    "Customize Terminal": "Terminali Özelleştir",
    "Customize Tables": "Masaları Özelleştir",
    "Options": "Seçenekli",
    "OK": "Tamam",
    "Module shortcuts": "Modül kısayolları",
    "Active staff member": "Aktif personel",
    "Report Categories": "Rapor Kategorileri",
    "Storefront Durumu": "Online Sipariş Sayfası Durumu",
    "Storefront & Restoran Ayarları": "Online Sipariş Sayfası ve Restoran Ayarları",
    // Settings page: the parts that the sections and the printer studio add
    "Settings sections": "Ayar bölümleri",
    "Store ID": "Mağaza ID",
    "API Key": "API Anahtarı",
    "API Secret": "API Gizli Anahtarı",
    "Webhook Secret": "Webhook Gizli Anahtarı",
    "Zoom": "Yakınlaştır",
    "Cash and Card are always active.": "Nakit ve Kart her zaman açıktır.",
    "ACTIVE (AUTO)": "AKTİF (OTOMATİK)",
    "PAUSED": "DURDURULDU",
    "58mm": "58 mm",
    "80mm": "80 mm",
    "Printed when an online or QR order arrives.": "Online veya QR sipariş geldiğinde yazdırılır.",
    "Printed for the kitchen and bar stations when an order is sent.": "Sipariş gönderildiğinde mutfak ve bar istasyonları için yazdırılır.",
    "The customer's receipt when a check is paid.": "Adisyon ödendiğinde müşteriye verilen fiş.",
    "One receipt for each part of a split check.": "Bölünen adisyonun her parçası için ayrı fiş.",
    "Shared settings of the void tickets.": "İptal fişlerinin ortak ayarları.",
    "Tells the station that an item was taken off an order.": "Siparişten çıkarılan ürünü istasyona bildirir.",
    "Tells the stations that a whole table was voided.": "Masanın tamamen iptal edildiğini istasyonlara bildirir.",
    "The end-of-day report of the whole venue.": "İşletmenin gün sonu raporu.",
    "The end-of-day report of one staff member.": "Bir personelin gün sonu raporu.",
    "The cash count when the drawer is closed.": "Kasa kapatılırken yapılan nakit sayımı.",
    // Support ticket answers of the server
    "Not signed in": "Oturum açılmamış",
    "Subject is required": "Konu gerekli",
    "Cloud API is not configured": "Bulut bağlantısı yapılandırılmamış",
    "Please sign out and sign back in to refresh your cloud token.": "Bulut oturumunu yenilemek için çıkış yapıp yeniden giriş yapın.",
    "HTTP client error": "Bağlantı hatası",
    // Terminal answers of the server, shown when a change is refused
    "No open order": "Açık sipariş yok",
    "No active order": "Aktif sipariş yok",
    "Order not found or not closed": "Sipariş bulunamadı veya kapanmamış",
    "Both tables must have active orders": "İki masada da aktif sipariş olmalı",
    "Target table/room is busy or no active order": "Hedef masa / oda dolu veya aktif sipariş yok",
    "Role not permitted to refund": "Bu yetkiyle iade yapılamaz",
    "Role not permitted to use the terminal": "Bu yetkiyle terminal kullanılamaz",
    "Role not permitted to void": "Bu yetkiyle sipariş iptal edilemez",
    "Table not found": "Masa bulunamadı",
    "Menu item not found": "Ürün bulunamadı",
    // The server's own bounds, when it has no room for a request just now
    "Too many requests in progress; try again shortly": "Şu anda çok fazla istek işleniyor; lütfen biraz sonra tekrar deneyin",
    "Too many open streams from this address": "Bu adresten çok fazla açık bağlantı var",
    "Request body not received in time": "İstek zamanında alınamadı",
    "Invalid payment method": "Geçersiz ödeme yöntemi",
    "The payment amount is out of range": "Ödeme tutarı geçerli aralığın dışında",
    "The line or order total is out of range": "Satır veya sipariş tutarı geçerli aralığın dışında",
    "The same item is on both tables at different prices; change one of them first": "Aynı ürün iki masada farklı fiyatla var; önce birini değiştirin",
    "This item is not on the menu": "Bu ürün menüde yok",
    "too many items": "çok fazla ürün var",
    "This till takes online orders": "Bu kasa online siparişleri alır",
    "total out of range": "toplam tutar geçerli aralığın dışında",
    "quantity out of range": "adet geçerli aralığın dışında",
    "unit price out of range": "birim fiyat geçerli aralığın dışında",
    "The same item is already on the order at another price; change that line instead": "Aynı ürün siparişte başka bir fiyatla zaten var; bunun yerine o satırı değiştirin",
    "A line that is already paid cannot be moved; its payment stays with this table": "Ödenmiş bir satır taşınamaz; ödemesi bu masada kalır",
    "More has been paid than this order now comes to (the tax rate may have changed); it cannot be closed below its payments": "Bu sipariş için tutarından fazla ödeme alınmış (vergi oranı değişmiş olabilir); ödemelerinin altında kapatılamaz",
    "The new total would be less than what has already been paid for this order": "Yeni tutar bu sipariş için alınan ödemeden az olur",
    "The two tables are billed at different tax rates and one of them has been paid into; close one of them before merging": "İki masa farklı vergi oranlarıyla hesaplanıyor ve birine ödeme alınmış; birleştirmeden önce birini kapatın",
    "The order has changed since this screen showed it. Check the new amount and pay again.": "Sipariş bu ekranda gösterildikten sonra değişti. Yeni tutarı kontrol edip tekrar ödeyin.",
    // Roles
    "Manager": "Yönetici",
    "Cashier": "Kasiyer",
    "Waiter": "Garson",
    "Reception": "Resepsiyon",
    // Names of the controls that show no label of their own
    "Void reason": "İptal nedeni",
    "Quantity": "Adet",
    "Station name": "İstasyon adı",
    "Image file": "Görsel dosyası",
    "Staff password / PIN": "Personel şifresi / PIN",
    "Settle amount": "Tahsil edilecek tutar",
    "Search the menu": "Menüde ara",
    "Customer Search": "Müşteri Ara",
    "Guest Name": "Müşteri Adı",
    "Warning time (minutes)": "Uyarı süresi (dakika)",
    "Alert time (minutes)": "Alarm süresi (dakika)"
  };

  // Applied in order, each to every match, when a text has no exact entry. They run on the
  // untrimmed text, so the ones anchored at both ends only match a text without blanks around it.
  var patterns = [
    [/\bLOCAL \(/g, "YEREL ("],
    [/\bSYNC \(/g, "SENKRON ("],
    [/^Active Staff \/ Role \(/g, "Aktif Personel / Rol ("],
    [/—\s*TRANSFER to Available/g, "— BOŞ MASAYA AKTAR"],
    [/—\s*MERGE into Occupied\s*\(/g, "— DOLU MASAYA BİRLEŞTİR ("],
    [/^Items\s*\((\d+)\)$/g, "Ürünler ($1)"],
    [/^PRODUCTS\s*\((\d+)\)$/g, "ÜRÜNLER ($1)"],
    [/^TABLES & HOTEL ROOMS\s*\((\d+)\)$/g, "MASALAR & ODALAR ($1)"],
    [/^OTHER PAYMENT METHODS\s*\((\d+)\)$/g, "DİĞER ÖDEME YÖNTEMLERİ ($1)"],
    [/^Printers\s*\((\d+)\)$/g, "Yazıcılar ($1)"],
    [/^Toggle all printers for\s+/g, "Tüm yazıcıları aç/kapat: "],
    [/(\d+)\s+Active\b/g, "$1 Aktif"],
    [/ACTIVE TEAM \((\d+)\)/g, "AKTİF EKİP ($1)"],
    [/(\d+)\s+seats\b/g, "$1 kişilik"],
    [/\bServer:\s*/g, "Personel: "],
    [/\bGuest:\s*/g, "Müşteri: "],
    [/\bNote:\s*/g, "Not: "],
    [/\bTax \(/g, "KDV ("],
    [/\bTap menu items on the right to add to /g, "Eklemek için sağdaki menü ürünlerine dokunun: "],
    [/^Order #(\d+) Refunded$/g, "Sipariş #$1 iade edildi"],
    [/\bManager\b/g, "Yönetici"],
    [/\bCashier\b/g, "Kasiyer"],
    [/\bWaiter\b/g, "Garson"],
    [/\bReception\b/g, "Resepsiyon"],
    [/\bKitchen\b/g, "Mutfak"],
    // An order paid in several ways names its methods joined by " + " (Card + Cash); the two
    // built-in ones read in Turkish there too, the venue's own names stay as they are.
    [/(^| \+ )Card(?= \+ |$)/g, "$1Kart"],
    [/(^| \+ )Cash(?= \+ |$)/g, "$1Nakit"]
  ];

  // Turkish placeholders of particular input fields, by element id.
  var placeholders = {
    "menu-search-input": "Menüde ara...",
    "options-item-note-input": "Mutfak Notu (İsteğe Bağlı)",
    "pin-input": "PIN Girin",
    "modal-staff-pin": "Değiştirmemek için boş bırakın",
    "staff-name": "Örn. Eren Doğan",
    "staff-pin": "Örn. 482",
    "cash-received-input": "Verilen nakit...",
    "support-title": "Örn. Yazıcı kurulum desteği",
    "support-note": "Sorununuzu kısaca açıklayın..."
  };

  var LOCALES = { tr: { exact: exact, patterns: patterns, placeholders: placeholders } };
  var own = Object.prototype.hasOwnProperty;

  function anyPattern(locale) {
    var list = locale.patterns;
    if (!locale.anyPattern || locale.anyPatternCount !== list.length) {
      // A pattern with flags of its own (case, multi-line) or a back reference cannot join the
      // plain test.
      var plain = list.every(function (p) { return /^g?$/.test(p[0].flags) && !/\\[1-9]/.test(p[0].source); });
      locale.anyPattern = plain
        ? new RegExp(list.map(function (p) { return "(?:" + p[0].source + ")"; }).join("|"))
        : /[^]/;
      locale.anyPatternCount = list.length;
    }
    return locale.anyPattern;
  }

  function translateText(text, locale) {
    var trimmed = text.trim();
    if (!trimmed) return text;
    if (own.call(locale.exact, trimmed)) {
      var at = text.indexOf(trimmed);
      return text.slice(0, at) + locale.exact[trimmed] + text.slice(at + trimmed.length);
    }
    // One combined test first: most texts of a page (names, prices) match no pattern, and
    // running every pattern over thousands of them held up the page's load.
    if (!anyPattern(locale).test(text)) return text;
    var out = text;
    for (var i = 0; i < locale.patterns.length; i++) {
      out = out.replace(locale.patterns[i][0], locale.patterns[i][1]);
    }
    return out;
  }

  // The element itself and every element inside it.
  function elementsOf(root, selector) {
    var list = Array.prototype.slice.call(root.querySelectorAll(selector));
    if (root.matches(selector)) list.unshift(root);
    return list;
  }

  function translateAttr(el, name, locale) {
    var value = el.getAttribute(name);
    if (value === null) return;
    var next = translateText(value, locale);
    if (next !== value) el.setAttribute(name, next);
  }

  function translateTree(root, lang) {
    var own_attr = lang === "en" ? "data-en" : "data-tr";
    elementsOf(root, "[" + own_attr + "]").forEach(function (el) {
      var text = el.getAttribute(own_attr);
      if (text) el.textContent = text;
    });

    var locale = LOCALES[lang];
    if (!locale) return;

    var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    var nodes = [];
    for (var n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n);
    nodes.forEach(function (node) {
      var parent = node.parentNode;
      // Script and style bodies are code, not interface text.
      if (parent && (parent.nodeName === "SCRIPT" || parent.nodeName === "STYLE")) return;
      var next = translateText(node.nodeValue, locale);
      if (next !== node.nodeValue) node.nodeValue = next;
    });

    elementsOf(root, "input[placeholder], textarea[placeholder]").forEach(function (el) {
      if (el.id && own.call(locale.placeholders, el.id)) {
        el.setAttribute("placeholder", locale.placeholders[el.id]);
      } else {
        translateAttr(el, "placeholder", locale);
      }
    });
    elementsOf(root, "[title]").forEach(function (el) { translateAttr(el, "title", locale); });
    elementsOf(root, "[aria-label]").forEach(function (el) { translateAttr(el, "aria-label", locale); });
  }

  function applyLanguage(lang) {
    var body = document.body;
    if (!body) return;
    // Upper-casing, hyphenation and speech follow the page's language ("SİPARİŞ", not "SIPARIŞ").
    document.documentElement.lang = lang;
    translateTree(body, lang);
    new MutationObserver(function (records) {
      records.forEach(function (record) {
        record.addedNodes.forEach(function (node) {
          if (node.nodeType === Node.ELEMENT_NODE && node.isConnected) translateTree(node, lang);
        });
      });
    }).observe(body, { childList: true, subtree: true });
  }

  function tr(en, trText) {
    var body = document.body;
    return body && body.getAttribute("data-lang") === "en" ? en : trText;
  }

  // A text written by a script after load (a server's answer, a title picked at run time),
  // through the page language's dictionary: unchanged on an English page.
  function text(en) {
    var body = document.body;
    var locale = LOCALES[(body && body.getAttribute("data-lang")) || "tr"];
    return locale ? translateText(String(en), locale) : String(en);
  }

  window.KORVEL_LOCALES = LOCALES;
  window.korvelTr = tr;
  window.korvelText = text;
  window.korvelApplyLanguage = applyLanguage;

  function start() {
    applyLanguage(document.body.getAttribute("data-lang") || "tr");
  }
  if (document.body) start();
  else document.addEventListener("DOMContentLoaded", start);
})();
