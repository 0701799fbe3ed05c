"""Runs a recording through the standard chain and plots the input and output
levels and the wind noise reduction state.

Usage: python3 levels_and_wind.py [IN] [OUT.png]   (default: an alsa-utils voice)"""
import sys

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
import soundfile

import tavrorec

audio, rate = soundfile.read(sys.argv[1] if len(sys.argv) > 1 else "/usr/share/sounds/alsa/Front_Center.wav",
                             dtype="int16")
enhanced, trace = tavrorec.process(audio, rate, ns_level=2, trace=True)
fig, (levels, wind) = plt.subplots(2, 1, sharex=True, figsize=(10, 6))
levels.plot(trace.time, trace.input_db, label="input")
levels.plot(trace.time, trace.output_db, label="output")
levels.set(ylabel="RMS level per 10 ms (dBFS)", title=trace.description)
levels.legend()
if trace.wind is not None:  # wind noise reduction runs at 48 kHz in the standard chain
    wind.step(trace.wind.time, trace.wind.sign_test_wind, where="post", label="wind detected")
    wind.step(trace.wind.time, trace.wind.transition_state, where="post", label="transition state (0 dry .. 5)")
    wind.legend()
wind.set(xlabel="time (s)")
fig.savefig(sys.argv[2] if len(sys.argv) > 2 else "levels.png", dpi=90)
