"""counter-log: records the lines a frequency counter sends on its serial port."""
