# tests of the mail area
