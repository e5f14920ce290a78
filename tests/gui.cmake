# tests of the gui area
