// Placeholder: the terminal page script is not written yet.
