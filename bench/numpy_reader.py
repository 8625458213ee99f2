"""The reader a user would write with NumPy: record by record, header then data part,
counts to float32 scaled by 0.30517578125. Prints one JSON object.

    numpy_reader.py <file> <repetitions>
"""
import json
import resource
import sys
import time

import numpy as np

SCALE = np.float32(0.30517578125)


def read_file(path):
    records = 0
    with open(path, "rb") as f:
        while True:
            header = f.read(14)
            if len(header) < 14:
                break
            samples = int.from_bytes(header[10:12], "little")
            channels = int.from_bytes(header[12:14], "little")
            data = f.read(2 * samples * channels)
            if samples == 0 or channels == 0 or len(data) < 2 * samples * channels:
                break
            values = np.frombuffer(data, "<i2").astype(np.float32) * SCALE
            records += 1
    return records, values


def main():
    path, reps = sys.argv[1], int(sys.argv[2])
    seconds = []
    records = 0
    for _ in range(reps):
        t0 = time.perf_counter()
        records, _ = read_file(path)
        seconds.append(time.perf_counter() - t0)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"seconds": seconds, "records": records, "peak_bytes": peak}))


if __name__ == "__main__":
    main()
