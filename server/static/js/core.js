// Placeholder: the core page script is not written yet.
