# tests of the service area
