// The window toolkit stand-in; the controls come with the main window.
