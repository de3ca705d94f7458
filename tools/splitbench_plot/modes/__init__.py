"""The tool's modes, one module each: the command line picks one and hands it its settings."""
