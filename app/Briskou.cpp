// The main window; it comes with the program's start-up.
