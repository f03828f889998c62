music\calm_1.ogg
music\calm_2.ogg
music\calm_3.ogg
