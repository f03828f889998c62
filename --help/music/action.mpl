music/action_1.wav
music/action_2.wav
music/action_3.wav
