"""The judge of recorded takes, on takes made up to show each way a take fails."""

import unittest

import numpy as np

from takes import judge


class Judge(unittest.TestCase):
    def test_cases(self):
        rng = np.random.default_rng(5)
        expected = rng.uniform(-1, 1, (2, 4000)).astype(np.float32)
        silence = np.zeros((2, 300), np.float32)
        later = rng.uniform(-1, 1, (2, 1000)).astype(np.float32)

        def recording(*parts):
            return np.concatenate(parts + (np.zeros((2, 500), np.float32),), axis=1)

        cases = {
            "whole, late": (recording(silence, expected), 300, ""),
            "frames padded with silence": (recording(silence, expected[:, :2000], silence[:, :17], expected[:, 2000:]),
                                           None, "equal for 2000 frames from frame 300"),
            "filters' memory changed half-way": (recording(silence, expected[:, :3000], later), None,
                                                 "equal for 3000 frames from frame 300"),
            "cut short": (expected[:, :3500], None, "equal for 3500 frames from frame 0"),
            "level changed": (recording(silence, expected * np.float32(0.999)), None, "the first block is nowhere"),
        }
        for name, (take, offset, detail) in cases.items():
            with self.subTest(name):
                found_offset, found_detail = judge(take, expected)
                self.assertEqual(found_offset, offset)
                self.assertTrue(found_detail.startswith(detail), found_detail)


if __name__ == "__main__":
    unittest.main()
