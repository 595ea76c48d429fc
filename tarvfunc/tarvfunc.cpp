// Loading, play calls and calibration live here.
