// Recovery progress dialog; the form comes with the main window.
