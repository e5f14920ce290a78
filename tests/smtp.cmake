# tests of the smtp area
