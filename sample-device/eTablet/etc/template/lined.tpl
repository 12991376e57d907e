template: lined paper
