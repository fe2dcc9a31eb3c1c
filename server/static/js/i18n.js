// Placeholder: the i18n page script is not written yet.
