// Menu designer of the settings page: the category buttons filter the item cards.
(function () {
  "use strict";
  document.addEventListener("click", function (e) {
    if (!(e.target instanceof Element)) return;
    var button = e.target.closest("[data-designer-cat]");
    if (!button) return;
    var category = button.getAttribute("data-designer-cat");
    document.querySelectorAll("[data-designer-cat]").forEach(function (b) {
      b.classList.toggle("active", b === button);
    });
    document.querySelectorAll(".menu-designer-card").forEach(function (card) {
      var match = category === "all" || card.getAttribute("data-category") === category;
      card.style.display = match ? "flex" : "none";
    });
  });
})();
