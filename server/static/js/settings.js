// Placeholder: the settings page script is not written yet.
