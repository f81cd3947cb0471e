#!/usr/bin/env python3
"""Draws the phase map of a binary data file (or of an HDP file, read as the
conversion reads it) with matplotlib, invalid samples left blank.

    python3 plot_phase.py sample.dat [map.png]

Without an output name the map opens in a window."""

import sys

import numpy as np

import ferry


def main(argv):
    if len(argv) not in (2, 3):
        sys.exit(__doc__)
    try:
        import matplotlib
        if len(argv) == 3:
            matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        sys.exit("plot_phase.py needs matplotlib (Debian: python3-matplotlib)")
    reader = ferry.read_hdp if argv[1].lower().endswith(".hdp") else ferry.read
    d = reader(argv[1])
    if d.phase is None:
        sys.exit(f"{argv[1]} holds no phase array")
    w = d.phase_window
    # Row 0 is the window's first row (frame row y): drawn at the top.
    shown = np.ma.masked_array(d.phase, ~d.phase_valid)
    fig, ax = plt.subplots()
    image = ax.imshow(shown, cmap="viridis", interpolation="nearest",
                      extent=(w.x - 0.5, w.x + w.width - 0.5, w.y + w.height - 0.5, w.y - 0.5))
    fig.colorbar(image, ax=ax, label="phase")
    ax.set(title=f"{d.comment or argv[1]} ({d.phase_valid.sum()} of {d.phase.size} valid)",
           xlabel="frame column", ylabel="frame row")
    if len(argv) == 3:
        fig.savefig(argv[2], dpi=120)
    else:
        plt.show()


if __name__ == "__main__":
    main(sys.argv)
