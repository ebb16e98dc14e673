qv_fuzz(vector_text_paste DEPS imaging_vector)
